<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BootProtocol</name>
    <message>
        <source>Failed to open firmware file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware file too small (missing header)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to parse firmware header</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware loaded: %1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No firmware loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware identity mismatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting upgrade: requesting device ID...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade cancelled by user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending firmware size: %1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transferring... (%1%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending finish command...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Identity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device ready for firmware transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade failed: CRC verification error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade completed successfully</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid identity response: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device not ready: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unexpected finish response: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Device ID request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Identity confirmation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Version request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Waiting for transfer ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: %1 transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade completed successfully (device rebooting)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Finish confirmation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout: Unknown state</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CustomTitleBar</name>
    <message>
        <source>Update log</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>JsonProtocol</name>
    <message>
        <source>Code: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>K715 UpperComputer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SN:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Functions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WiFi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FW Upgrade</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera R/W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install Driver</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;a href=&quot;https://example.com/k715&quot; style=&quot;color:#27bf73; font-size:10pt; text-decoration:underline;&quot;&gt;official website&lt;/a&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>NORV K715 UpperComputer %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>K715 UpperComputer %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to open port %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial port connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera connect command sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera disconnect command sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware version: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SerialManager</name>
    <message>
        <source>Unknown device</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
