#pragma once

#include <QtGlobal>

// Keyed byte scrambler with a random header, shared with the ESP32 firmware.
//
// Record layout for a payload of d bytes (1 <= d <= 100), d + 15 bytes in all:
//   [0]        header-length field  (E[6] ^ E[3]) + 12
//   [1]        data-length field    (E[8] ^ E[1]) + d
//   [2..13]    E[0..11], the masked random bytes
//   [14..13+d] the scrambled payload
//   [14+d]     check byte
//
// Return values follow the firmware's convention: 0 success, 1 rejected.

constexpr int kScrambleTableSize = 100;
constexpr int kScrambleRandomSize = 12;
constexpr int kScrambleMaxPayload = 100;
constexpr int kScrambleOverhead = 15;

// Builds a 100-byte key table from eight 64-bit words: the words are stored in
// order, little-endian, into K[0..63], then K[64 + k] = K[k] ^ K[63 - k].
void expandScrambleTable(const quint64 words[8], quint8 table[kScrambleTableSize]);

// Fills the 100-byte key table of type 1 or 3. Any other type returns false
// and leaves the table untouched.
bool loadScrambleTable(quint8 table[kScrambleTableSize], int tableType);

// Scrambles length bytes of payload into record (room for length + 15 bytes)
// with twelve fresh random bytes. Returns 1 and writes nothing when length is
// outside 1..100 or the table type is unknown.
int scrambleEncode(const quint8 *payload, quint8 *record, int length, int tableType);

// Inverse of scrambleEncode. record holds recordLength bytes, which must be
// exactly the payload length + 15; payload needs room for up to 100 bytes
// (recordLength - 15 are written) and random for 12. Returns 1 and writes
// neither output when the record or the table type is rejected.
int scrambleDecode(const quint8 *record, int recordLength, quint8 *payload,
                   quint8 random[kScrambleRandomSize], int tableType);

// The same two operations with the random bytes and the key table given
// explicitly, so that fixed vectors can pin the record format.
int scrambleEncodeWith(const quint8 *payload, quint8 *record, int length,
                       const quint8 random[kScrambleRandomSize],
                       const quint8 table[kScrambleTableSize]);
int scrambleDecodeWith(const quint8 *record, int recordLength, quint8 *payload,
                       quint8 random[kScrambleRandomSize],
                       const quint8 table[kScrambleTableSize]);
