#pragma once

#include "core/record/operationrecord.h"

class QTextStream;

namespace flash {

struct Options;

// The record a run keeps its upgrades in: this station's own, sent on to
// the line's where --record (or the window's setting) names one.
OperationRecord::Place recordPlace(const Options &options);

// Says on `err` what keeps the record from taking entries, if anything.
void reportRecordError(const OperationRecord &record, QTextStream &err);

// After a run: sends what is owed to the shared record, and says how many
// entries still wait for it.
void settleRecord(OperationRecord &record, QTextStream &err);

// The record command: the entries as a table, JSON lines or CSV.
int listRecord(const Options &options, QTextStream &out, QTextStream &err);

} // namespace flash
