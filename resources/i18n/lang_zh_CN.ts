<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BootProtocol</name>
    <message>
        <source>Failed to open firmware file: %1</source>
        <translation>无法打开固件文件：%1</translation>
    </message>
    <message>
        <source>Firmware file too small (missing header)</source>
        <translation>固件文件过小（缺少文件头）</translation>
    </message>
    <message>
        <source>Failed to parse firmware header</source>
        <translation>固件文件头解析失败</translation>
    </message>
    <message>
        <source>Firmware loaded: %1 bytes</source>
        <translation>固件已加载：%1 字节</translation>
    </message>
    <message>
        <source>No firmware loaded</source>
        <translation>未加载固件</translation>
    </message>
    <message>
        <source>Firmware identity mismatch</source>
        <translation>固件与设备类型不匹配</translation>
    </message>
    <message>
        <source>Starting upgrade: requesting device ID...</source>
        <translation>开始升级：正在请求设备 ID...</translation>
    </message>
    <message>
        <source>Upgrade cancelled by user</source>
        <translation>用户已取消升级</translation>
    </message>
    <message>
        <source>Sending firmware size: %1 bytes</source>
        <translation>正在发送固件大小：%1 字节</translation>
    </message>
    <message>
        <source>Transferring... (%1%)</source>
        <translation>正在传输...（%1%）</translation>
    </message>
    <message>
        <source>Sending finish command...</source>
        <translation>正在发送结束命令...</translation>
    </message>
    <message>
        <source>Device ID</source>
        <translation>设备 ID</translation>
    </message>
    <message>
        <source>Identity</source>
        <translation>身份标识</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Device ready for firmware transfer</source>
        <translation>设备已就绪，可以传输固件</translation>
    </message>
    <message>
        <source>Transfer failed: %1</source>
        <translation>传输失败：扇区 %1</translation>
    </message>
    <message>
        <source>Upgrade failed: CRC verification error</source>
        <translation>升级失败：CRC 校验错误</translation>
    </message>
    <message>
        <source>Upgrade completed successfully</source>
        <translation>升级成功</translation>
    </message>
    <message>
        <source>Invalid identity response: %1</source>
        <translation>身份标识应答无效：%1</translation>
    </message>
    <message>
        <source>Device not ready: %1</source>
        <translation>设备未就绪：%1</translation>
    </message>
    <message>
        <source>Unexpected finish response: %1</source>
        <translation>结束应答异常：%1</translation>
    </message>
    <message>
        <source>Timeout: Device ID request</source>
        <translation>超时：请求设备 ID</translation>
    </message>
    <message>
        <source>Timeout: Identity confirmation</source>
        <translation>超时：确认身份标识</translation>
    </message>
    <message>
        <source>Timeout: Version request</source>
        <translation>超时：请求版本</translation>
    </message>
    <message>
        <source>Timeout: Waiting for transfer ready</source>
        <translation>超时：等待设备准备传输</translation>
    </message>
    <message>
        <source>Timeout: %1 transfer</source>
        <translation>超时：扇区 %1 传输</translation>
    </message>
    <message>
        <source>Upgrade completed successfully (device rebooting)</source>
        <translation>升级成功（设备正在重启）</translation>
    </message>
    <message>
        <source>Timeout: Finish confirmation</source>
        <translation>超时：等待结束确认</translation>
    </message>
    <message>
        <source>Timeout: Unknown state</source>
        <translation>超时：未知状态</translation>
    </message>
</context>
<context>
    <name>CameraDialog</name>
    <message>
        <source>Camera Online Tool</source>
        <translation>相机在线工具</translation>
    </message>
    <message>
        <source>Connection Control</source>
        <translation>连接控制</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Test Results</source>
        <translation>测试结果</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>类型：</translation>
    </message>
    <message>
        <source>Camera sn:</source>
        <translation>相机序列号：</translation>
    </message>
    <message>
        <source>Camera Module:</source>
        <translation>相机模组：</translation>
    </message>
    <message>
        <source>Bind model:</source>
        <translation>绑定机型：</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>测试</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>写入</translation>
    </message>
    <message>
        <source>e.g.: 6KBFLBQ0A320HR (14 chars)</source>
        <translation>例如：6KBFLBQ0A320HR（14位）</translation>
    </message>
    <message>
        <source>Extract test data</source>
        <translation>提取测试数据</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>Unofficial genuine flex cable</source>
        <translation>非官方原装排线</translation>
    </message>
    <message>
        <source>No cable detected</source>
        <translation>未检测到排线</translation>
    </message>
    <message>
        <source>Please connect a single cable</source>
        <translation>请只连接一根排线</translation>
    </message>
    <message>
        <source>This flex cable is not an official genuine product. Functional defects may exist. Please contact the seller!</source>
        <translation>该排线不是官方原装产品，可能存在功能缺陷，请联系卖家！</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>连接中...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Connect timeout</source>
        <translation>连接超时</translation>
    </message>
    <message>
        <source>Connect timeout, please try again</source>
        <translation>连接超时，请重试</translation>
    </message>
    <message>
        <source>Not online</source>
        <translation>未在线</translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation>测试中...</translation>
    </message>
    <message>
        <source>msg: %1</source>
        <translation>msg: %1</translation>
    </message>
    <message>
        <source>Large current!</source>
        <translation>电流过大！</translation>
    </message>
    <message>
        <source>Test complete</source>
        <translation>测试完成</translation>
    </message>
    <message>
        <source>Incomplete data</source>
        <translation>数据不完整</translation>
    </message>
    <message>
        <source>Null data</source>
        <translation>无数据</translation>
    </message>
    <message>
        <source>Communication OK</source>
        <translation>通信正常</translation>
    </message>
    <message>
        <source>Not detected</source>
        <translation>未检测到</translation>
    </message>
    <message>
        <source>Please enter camera SN</source>
        <translation>请输入相机序列号</translation>
    </message>
    <message>
        <source>Please enter 14 characters</source>
        <translation>请输入14位字符</translation>
    </message>
    <message>
        <source>Lowercase not allowed</source>
        <translation>不允许小写字母</translation>
    </message>
    <message>
        <source>Invalid chars</source>
        <translation>包含无效字符</translation>
    </message>
    <message>
        <source>Test timeout, please retry</source>
        <translation>测试超时，请重试</translation>
    </message>
    <message>
        <source>Write timeout, please retry</source>
        <translation>写入超时，请重试</translation>
    </message>
    <message>
        <source>Please connect the cable correctly</source>
        <translation>请正确连接排线</translation>
    </message>
    <message>
        <source>Official cable not detected</source>
        <translation>未检测到官方排线</translation>
    </message>
    <message>
        <source>Please select a bind model</source>
        <translation>请选择绑定机型</translation>
    </message>
    <message>
        <source>Writing...</source>
        <translation>写入中...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Encryption failed</source>
        <translation>加密失败</translation>
    </message>
    <message>
        <source>Write success (msg:%1)</source>
        <translation>写入成功 (msg:%1)</translation>
    </message>
    <message>
        <source>Write failure (msg:%1)</source>
        <translation>写入失败 (msg:%1)</translation>
    </message>
    <message>
        <source>No test data to save</source>
        <translation>没有可保存的测试数据</translation>
    </message>
    <message>
        <source>No encrypted data in test result</source>
        <translation>测试结果中没有加密数据</translation>
    </message>
    <message>
        <source>Save Test Data</source>
        <translation>保存测试数据</translation>
    </message>
    <message>
        <source>Binary files (*.bin);;All Files (*.*)</source>
        <translation>二进制文件 (*.bin);;所有文件 (*.*)</translation>
    </message>
    <message>
        <source>Cannot save file: %1</source>
        <translation>无法保存文件：%1</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Data saved to file</source>
        <translation>数据已保存到文件</translation>
    </message>
    <message>
        <source>Open Test Data</source>
        <translation>打开测试数据</translation>
    </message>
    <message>
        <source>Cannot open file</source>
        <translation>无法打开文件</translation>
    </message>
    <message>
        <source>Data decryption failed</source>
        <translation>数据解密失败</translation>
    </message>
    <message>
        <source>Loaded data from: %1</source>
        <translation>已从文件加载数据：%1</translation>
    </message>
    <message>
        <source>No test data to extract</source>
        <translation>没有可提取的测试数据</translation>
    </message>
    <message>
        <source>No decrypted data in test result</source>
        <translation>测试结果中没有解密数据</translation>
    </message>
    <message>
        <source>Invalid test result format</source>
        <translation>测试结果格式无效</translation>
    </message>
    <message>
        <source>Test data extracted to write fields</source>
        <translation>测试数据已提取到写入栏</translation>
    </message>
    <message>
        <source>Error in file binding model. Please select manually</source>
        <translation>文件中的绑定机型有误，请手动选择</translation>
    </message>
    <message>
        <source>Warning: bind model &apos;%1&apos; not in list, please select manually</source>
        <translation>警告：绑定机型“%1”不在列表中，请手动选择</translation>
    </message>
    <message>
        <source>Serial number already written</source>
        <translation>序列号已写入过</translation>
    </message>
    <message>
        <source>The serial number %1 was written on %2 at station %3 to the device with CPU ID %4.
Write it to this device too?</source>
        <translation>序列号 %1 已于 %2 在工位 %3 写入 CPU ID 为 %4 的设备。
是否也写入本设备？</translation>
    </message>
    <message>
        <source>Serial number not checked</source>
        <translation>序列号未核对</translation>
    </message>
    <message>
        <source>The serial number %1 cannot be checked against the record (%2).
Write it anyway?</source>
        <translation>无法根据记录核对序列号 %1（%2）。
是否仍要写入？</translation>
    </message>
</context>
<context>
    <name>ChangelogDialog</name>
    <message>
        <source>Loading...</source>
        <translation>加载中...</translation>
    </message>
    <message>
        <source>Update log</source>
        <translation>更新日志</translation>
    </message>
    <message>
        <source>load failed: %1</source>
        <translation>加载失败：%1</translation>
    </message>
    <message>
        <source>No update log</source>
        <translation>暂无更新日志</translation>
    </message>
</context>
<context>
    <name>CustomTitleBar</name>
    <message>
        <source>Update log</source>
        <translation>更新日志</translation>
    </message>
</context>
<context>
    <name>DeviceService</name>
    <message>
        <source>A firmware download finished during the upgrade; it is kept and loaded once the upgrade has ended.</source>
        <translation>升级期间有固件下载完成；已暂存，升级结束后再加载。</translation>
    </message>
</context>
<context>
    <name>DriverInstallDialog</name>
    <message>
        <source>Install Driver</source>
        <translation>安装驱动</translation>
    </message>
    <message>
        <source>Please run this application as administrator to install the driver.</source>
        <translation>请以管理员身份运行本程序以安装驱动。</translation>
    </message>
    <message>
        <source>Driver files not found.

Expected path:
%1</source>
        <translation>未找到驱动文件。

预期路径：
%1</translation>
    </message>
    <message>
        <source>Installing driver...</source>
        <translation>正在安装驱动...</translation>
    </message>
    <message>
        <source>Installation completed successfully.</source>
        <translation>安装成功完成。</translation>
    </message>
    <message>
        <source>Result: SUCCESS
</source>
        <translation>结果：成功
</translation>
    </message>
    <message>
        <source>Please reconnect the device.</source>
        <translation>请重新连接设备。</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>安装失败。</translation>
    </message>
    <message>
        <source>Result: FAILED</source>
        <translation>结果：失败</translation>
    </message>
</context>
<context>
    <name>DriverInstaller</name>
    <message>
        <source>Driver OK</source>
        <translation>驱动正常</translation>
    </message>
    <message>
        <source>Install Driver</source>
        <translation>安装驱动</translation>
    </message>
    <message>
        <source>Driver Check</source>
        <translation>驱动检测</translation>
    </message>
    <message>
        <source>  Error: Installation timed out.
</source>
        <translation>  错误：安装超时。
</translation>
    </message>
</context>
<context>
    <name>FirmwareController</name>
    <message>
        <source>Check failed</source>
        <translation>检查失败</translation>
    </message>
    <message>
        <source>Please connect device first</source>
        <translation>请先连接设备</translation>
    </message>
    <message>
        <source>Failed to get device identity. Please check device connection.</source>
        <translation>无法获取设备身份标识，请检查设备连接。</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Downloaded (ready to upgrade)</source>
        <translation>已下载（可以升级）</translation>
    </message>
    <message>
        <source>Download Complete</source>
        <translation>下载完成</translation>
    </message>
    <message>
        <source>Firmware downloaded, click Start Upgrade</source>
        <translation>固件已下载，请点击“开始升级”</translation>
    </message>
    <message>
        <source>Upgrade failed</source>
        <translation>升级失败</translation>
    </message>
    <message>
        <source>No firmware loaded</source>
        <translation>未加载固件</translation>
    </message>
    <message>
        <source>Firmware type (%1) does not match device type (%2)</source>
        <translation>固件类型（%1）与设备类型（%2）不匹配</translation>
    </message>
    <message>
        <source>Device did not respond. Check connection and retry.</source>
        <translation>设备无响应，请检查连接后重试。</translation>
    </message>
    <message>
        <source>Device did not respond to identity check. Enter upgrade mode manually and retry.</source>
        <translation>设备未响应身份检查，请手动进入升级模式后重试。</translation>
    </message>
    <message>
        <source>Failed to get device version. Check connection and retry.</source>
        <translation>无法获取设备版本，请检查连接后重试。</translation>
    </message>
    <message>
        <source>Device did not confirm the reboot. Check connection and retry.</source>
        <translation>设备未确认重启，请检查连接后重试。</translation>
    </message>
    <message>
        <source>Failed to open port %1 after 3 attempts. Please check the port and retry.</source>
        <translation>串口 %1 连续 3 次打开失败，请检查串口后重试。</translation>
    </message>
    <message>
        <source>The upgrade did not find the device port.
Please refresh ports and reconnect manually.</source>
        <translation>升级后未找到设备串口。
请刷新串口列表并手动重新连接。</translation>
    </message>
    <message>
        <source>Upgrade port not found after reboot.
Please enter upgrade mode manually and retry.</source>
        <translation>重启后未找到升级串口。
请手动进入升级模式后重试。</translation>
    </message>
    <message>
        <source>Successfully reconnected to device port</source>
        <translation>已成功重新连接到设备串口</translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation>下载失败：%1</translation>
    </message>
    <message>
        <source>The device is still in its bootloader: the new firmware did not start.
Please retry the upgrade.</source>
        <translation>设备仍处于引导程序中：新固件未能启动。
请重新升级。</translation>
    </message>
    <message>
        <source>The device did not answer after the upgrade.</source>
        <translation>升级后设备没有应答。</translation>
    </message>
    <message>
        <source>The device runs the new firmware V%1.</source>
        <translation>设备正在运行新固件 V%1。</translation>
    </message>
    <message>
        <source>The device reports version %1, but the image is version %2.</source>
        <translation>设备报告的版本为 %1，但固件镜像的版本为 %2。</translation>
    </message>
    <message>
        <source>The device was disconnected before it confirmed the upgrade.</source>
        <translation>设备在确认升级之前已断开连接。</translation>
    </message>
    <message>
        <source>The device was disconnected during the upgrade.</source>
        <translation>升级过程中设备已断开连接。</translation>
    </message>
    <message>
        <source>No answer from the firmware server</source>
        <translation>固件服务器无响应</translation>
    </message>
    <message>
        <source>The device did not enter its bootloader</source>
        <translation>设备未进入升级模式</translation>
    </message>
    <message>
        <source>The device stopped answering during the upgrade.</source>
        <translation>升级过程中设备停止响应。</translation>
    </message>
    <message>
        <source>Upgrade cancelled by user</source>
        <translation>用户已取消升级</translation>
    </message>
</context>
<context>
    <name>FirmwareUpgradeDialog</name>
    <message>
        <source>Firmware Upgrade</source>
        <translation>固件升级</translation>
    </message>
    <message>
        <source>Firmware File</source>
        <translation>固件文件</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>文件：</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Firmware Info</source>
        <translation>固件信息</translation>
    </message>
    <message>
        <source>Current Version:</source>
        <translation>当前版本：</translation>
    </message>
    <message>
        <source>Upgrade Version:</source>
        <translation>升级版本：</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>大小：</translation>
    </message>
    <message>
        <source>Upgrade Progress</source>
        <translation>升级进度</translation>
    </message>
    <message>
        <source>Waiting for firmware selection</source>
        <translation>等待选择固件</translation>
    </message>
    <message>
        <source>Download new FW</source>
        <translation>下载新固件</translation>
    </message>
    <message>
        <source>Start Upgrade</source>
        <translation>开始升级</translation>
    </message>
    <message>
        <source>Cancel Upgrade</source>
        <translation>取消升级</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>Establishing connection...</source>
        <translation>正在建立连接...</translation>
    </message>
    <message>
        <source>Getting version info...</source>
        <translation>正在获取版本信息...</translation>
    </message>
    <message>
        <source>Rebooting to upgrade mode...</source>
        <translation>正在重启进入升级模式...</translation>
    </message>
    <message>
        <source>Searching upgrade port...</source>
        <translation>正在搜索升级串口...</translation>
    </message>
    <message>
        <source>Searching next port...</source>
        <translation>正在搜索下一个串口...</translation>
    </message>
    <message>
        <source>Searching system port...</source>
        <translation>正在搜索系统串口...</translation>
    </message>
    <message>
        <source>Testing port...</source>
        <translation>正在测试串口...</translation>
    </message>
    <message>
        <source>Verifying upgrade mode...</source>
        <translation>正在验证升级模式...</translation>
    </message>
    <message>
        <source>Starting upgrade...</source>
        <translation>正在启动升级...</translation>
    </message>
    <message>
        <source>Transferring firmware...</source>
        <translation>正在传输固件...</translation>
    </message>
    <message>
        <source>Finishing upgrade...</source>
        <translation>正在完成升级...</translation>
    </message>
    <message>
        <source>Upgrade successful</source>
        <translation>升级成功</translation>
    </message>
    <message>
        <source>Upgrade failed</source>
        <translation>升级失败</translation>
    </message>
    <message>
        <source>Waiting for device reboot...</source>
        <translation>正在等待设备重启...</translation>
    </message>
    <message>
        <source>Connected to system port</source>
        <translation>已连接到系统串口</translation>
    </message>
    <message>
        <source>Port open failed</source>
        <translation>串口打开失败</translation>
    </message>
    <message>
        <source>No device response</source>
        <translation>设备无响应</translation>
    </message>
    <message>
        <source>No response</source>
        <translation>无响应</translation>
    </message>
    <message>
        <source>Version retrieval failed</source>
        <translation>获取版本失败</translation>
    </message>
    <message>
        <source>BOOT mode detected</source>
        <translation>检测到升级模式</translation>
    </message>
    <message>
        <source>Firmware file loaded</source>
        <translation>固件文件已加载</translation>
    </message>
    <message>
        <source>Firmware file load failed</source>
        <translation>固件文件加载失败</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>正在下载...</translation>
    </message>
    <message>
        <source>Download complete</source>
        <translation>下载完成</translation>
    </message>
    <message>
        <source>Downloading firmware...</source>
        <translation>正在下载固件...</translation>
    </message>
    <message>
        <source>Checking for update...</source>
        <translation>正在检查更新...</translation>
    </message>
    <message>
        <source>New version available</source>
        <translation>有新版本可用</translation>
    </message>
    <message>
        <source>Already latest version</source>
        <translation>已是最新版本</translation>
    </message>
    <message>
        <source>Check Failed</source>
        <translation>检查失败</translation>
    </message>
    <message>
        <source>Upgrade port not found</source>
        <translation>未找到升级串口</translation>
    </message>
    <message>
        <source>System port not found</source>
        <translation>未找到系统串口</translation>
    </message>
    <message>
        <source>Select Firmware File</source>
        <translation>选择固件文件</translation>
    </message>
    <message>
        <source>Firmware Files (*.bin);;All Files (*.*)</source>
        <translation>固件文件 (*.bin);;所有文件 (*.*)</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Please select firmware file first</source>
        <translation>请先选择固件文件</translation>
    </message>
    <message>
        <source>Confirm Cancel</source>
        <translation>确认取消</translation>
    </message>
    <message>
        <source>Cancel upgrade?</source>
        <translation>确定要取消升级吗？</translation>
    </message>
    <message>
        <source>Upgrade in progress, please cancel first</source>
        <translation>正在升级，请先取消升级</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>V%1</source>
        <translation>V%1</translation>
    </message>
    <message>
        <source>Upgrade Success</source>
        <translation>升级成功</translation>
    </message>
    <message>
        <source>Upgrade Failed</source>
        <translation>升级失败</translation>
    </message>
    <message>
        <source>Download Failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Failed to download firmware</source>
        <translation>固件下载失败</translation>
    </message>
    <message>
        <source>Verifying new firmware...</source>
        <translation>正在验证新固件...</translation>
    </message>
    <message>
        <source>Upgrade confirmed: V%1</source>
        <translation>升级已确认：V%1</translation>
    </message>
    <message>
        <source>New firmware did not start</source>
        <translation>新固件未启动</translation>
    </message>
    <message>
        <source>Version mismatch</source>
        <translation>版本不符</translation>
    </message>
    <message>
        <source>Image transferred, device restarting...</source>
        <translation>固件已传输，设备正在重启...</translation>
    </message>
</context>
<context>
    <name>JsonProtocol</name>
    <message>
        <source>Code: %1</source>
        <translation>Code: %1</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>K715 UpperComputer</source>
        <translation>K715 上位机</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Device Info</source>
        <translation>设备信息</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称：</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>序列号：</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>Functions</source>
        <translation>功能</translation>
    </message>
    <message>
        <source>WiFi</source>
        <translation>WiFi</translation>
    </message>
    <message>
        <source>FW Upgrade</source>
        <translation>设备固件升级</translation>
    </message>
    <message>
        <source>Camera R/W</source>
        <translation>摄像头读写</translation>
    </message>
    <message>
        <source>Check Update</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>Install Driver</source>
        <translation>安装驱动</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;https://example.com/k715&quot; style=&quot;color:#27bf73; font-size:10pt; text-decoration:underline;&quot;&gt;official website&lt;/a&gt;</source>
        <translation>&lt;a href=&quot;https://example.com/k715&quot; style=&quot;color:#27bf73; font-size:10pt; text-decoration:underline;&quot;&gt;官方网站&lt;/a&gt;</translation>
    </message>
    <message>
        <source>NORV K715 UpperComputer %1</source>
        <translation>NORV K715 上位机 %1</translation>
    </message>
    <message>
        <source>K715 UpperComputer %1</source>
        <translation>K715 上位机 %1</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>Failed to open port %1</source>
        <translation>无法打开串口 %1</translation>
    </message>
    <message>
        <source>Serial port connected</source>
        <translation>串口已连接</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>错误：</translation>
    </message>
    <message>
        <source>Camera connect command sent</source>
        <translation>已发送摄像头连接命令</translation>
    </message>
    <message>
        <source>Camera disconnect command sent</source>
        <translation>已发送摄像头断开命令</translation>
    </message>
    <message>
        <source>Firmware version: %1</source>
        <translation>固件版本：%1</translation>
    </message>
    <message>
        <source>Device new firmware detected available!

Current: V%1
Latest:  V%2

Log:
%3

Do you want to upgrade?</source>
        <translation>检测到设备有新固件可用！

当前版本：V%1
最新版本：V%2

更新日志：
%3

是否升级？</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>固件更新</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Firmware check failed: %1</source>
        <translation>固件检查失败：%1</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>正在检查更新...</translation>
    </message>
    <message>
        <source>Already up to date (current: %1)</source>
        <translation>已是最新版本（当前：%1）</translation>
    </message>
    <message>
        <source>New version found: %1</source>
        <translation>发现新版本：%1</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>发现更新</translation>
    </message>
    <message>
        <source>New version available!

Current: %1
Latest:  %2

%3

Download and install?</source>
        <translation>有新版本可用！

当前：%1
最新：%2

%3

是否下载并安装？</translation>
    </message>
    <message>
        <source>Downloading update %1...</source>
        <translation>正在下载更新 %1...</translation>
    </message>
    <message>
        <source>Downloading update...</source>
        <translation>正在下载更新...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Update download cancelled</source>
        <translation>已取消更新下载</translation>
    </message>
    <message>
        <source>Download complete. Applying update...</source>
        <translation>下载完成，正在应用更新...</translation>
    </message>
    <message>
        <source>Download complete. The application will now restart to apply the update.</source>
        <translation>下载完成。应用程序将重新启动以应用更新。</translation>
    </message>
    <message>
        <source>The updater script is written to %1, but it could not be started (%2): the application keeps running.</source>
        <translation>更新脚本已写入 %1，但无法启动（%2）：应用程序继续运行。</translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation>下载失败：%1</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>更新失败</translation>
    </message>
    <message>
        <source>Failed to download update:
%1</source>
        <translation>下载更新失败：
%1</translation>
    </message>
    <message>
        <source>Update failed: %1</source>
        <translation>更新失败：%1</translation>
    </message>
    <message>
        <source>Update check failed: %1</source>
        <translation>检查更新失败：%1</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>The operations record cannot keep entries: %1</source>
        <translation>操作记录无法保存条目：%1</translation>
    </message>
</context>
<context>
    <name>PortDenial</name>
    <message>
        <source>Permission denied on %1: no group may use it. Add the udev rule from the README (%2), then run: %3, and log out and in again.</source>
        <translation>无权访问 %1：该设备不允许任何用户组使用。请按 README 添加 udev 规则（%2），然后运行：%3，并注销后重新登录。</translation>
    </message>
    <message>
        <source>Permission denied on %1: this account (%2) is not in the group %3. Run: %4, then log out and in again.</source>
        <translation>无权访问 %1：当前账户（%2）不在用户组 %3 中。请运行：%4，然后注销并重新登录。</translation>
    </message>
</context>
<context>
    <name>RecordDialog</name>
    <message>
        <source>Operation record</source>
        <translation>操作记录</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>序列号：</translation>
    </message>
    <message>
        <source>USB or camera serial number</source>
        <translation>USB 或摄像头序列号</translation>
    </message>
    <message>
        <source>Since</source>
        <translation>起始日期</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>导出 CSV...</translation>
    </message>
    <message>
        <source>Shared record (PostgreSQL)</source>
        <translation>共享记录（PostgreSQL）</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>%1 entries</source>
        <translation>共 %1 条记录</translation>
    </message>
    <message>
        <source>In use now: %1</source>
        <translation>当前使用：%1</translation>
    </message>
    <message>
        <source>In use now: this station&apos;s file only.</source>
        <translation>当前使用：仅本工位的文件。</translation>
    </message>
    <message>
        <source>Saved. The change takes effect at the next start.</source>
        <translation>已保存。更改将在下次启动时生效。</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>未保存：%1</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>导出 CSV</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>Export failed</source>
        <translation>导出失败</translation>
    </message>
    <message>
        <source>Cannot write %1:
%2</source>
        <translation>无法写入 %1：
%2</translation>
    </message>
</context>
<context>
    <name>RecordModel</name>
    <message>
        <source>Time</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>工位</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>账户</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>CPU ID</source>
        <translation>CPU ID</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>操作</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详情</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>原因</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>Camera write</source>
        <translation>摄像头写入</translation>
    </message>
    <message>
        <source>WiFi station</source>
        <translation>WiFi 联网</translation>
    </message>
    <message>
        <source>%1, bind model %2</source>
        <translation>%1，绑定机型 %2</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Declined</source>
        <translation>已拒绝</translation>
    </message>
</context>
<context>
    <name>SerialManager</name>
    <message>
        <source>Unknown device</source>
        <translation>未知设备</translation>
    </message>
</context>
<context>
    <name>WifiManager</name>
    <message>
        <source>Turning on WiFi...</source>
        <translation>正在开启WiFi...</translation>
    </message>
    <message>
        <source>Turning off WiFi...</source>
        <translation>正在关闭WiFi...</translation>
    </message>
    <message>
        <source>The WiFi module did not answer</source>
        <translation>WiFi模块无应答</translation>
    </message>
    <message>
        <source>Scanning WiFi...</source>
        <translation>正在扫描WiFi...</translation>
    </message>
    <message>
        <source>Connecting to %1...</source>
        <translation>正在连接 %1...</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>正在断开...</translation>
    </message>
    <message>
        <source>Operation failed (status: %1)</source>
        <translation>操作失败（状态：%1）</translation>
    </message>
    <message>
        <source>WiFi is on</source>
        <translation>WiFi已开启</translation>
    </message>
    <message>
        <source>WiFi is off</source>
        <translation>WiFi已关闭</translation>
    </message>
    <message>
        <source>WiFi config saved, rebooting...</source>
        <translation>WiFi配置已保存，正在重启...</translation>
    </message>
    <message>
        <source>WiFi deleted successfully</source>
        <translation>WiFi删除成功</translation>
    </message>
    <message>
        <source>Config saved, rebooting to disconnect...</source>
        <translation>配置已保存，正在重启以断开连接...</translation>
    </message>
    <message>
        <source>Connected: %1</source>
        <translation>已连接：%1</translation>
    </message>
    <message>
        <source>Found %1 WiFi networks</source>
        <translation>发现 %1 个WiFi网络</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>WiFi Settings</source>
        <translation>WiFi 设置</translation>
    </message>
    <message>
        <source>WiFi Control</source>
        <translation>WiFi 控制</translation>
    </message>
    <message>
        <source>WiFi On</source>
        <translation>开启WiFi</translation>
    </message>
    <message>
        <source>WiFi Off</source>
        <translation>关闭WiFi</translation>
    </message>
    <message>
        <source>Status: Off</source>
        <translation>状态：关闭</translation>
    </message>
    <message>
        <source>Status: --</source>
        <translation>状态：--</translation>
    </message>
    <message>
        <source>Saved Networks</source>
        <translation>已保存的网络</translation>
    </message>
    <message>
        <source>Scan Saved</source>
        <translation>读取已保存</translation>
    </message>
    <message>
        <source>Delete Selected</source>
        <translation>删除所选</translation>
    </message>
    <message>
        <source>Nearby WiFi</source>
        <translation>附近的WiFi</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>Connect WiFi</source>
        <translation>连接WiFi</translation>
    </message>
    <message>
        <source>SSID:</source>
        <translation>SSID：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>Connection Status</source>
        <translation>连接状态</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Signal: --</source>
        <translation>信号：--</translation>
    </message>
    <message>
        <source>SSID: --</source>
        <translation>SSID：--</translation>
    </message>
    <message>
        <source>IP: --</source>
        <translation>IP：--</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Manual Connect</source>
        <translation>手动连接</translation>
    </message>
    <message>
        <source>Status: Detecting...</source>
        <translation>状态：检测中...</translation>
    </message>
    <message>
        <source>Detecting...</source>
        <translation>检测中...</translation>
    </message>
    <message>
        <source>WiFi off</source>
        <translation>WiFi已关闭</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>开放</translation>
    </message>
    <message>
        <source>WEP</source>
        <translation>WEP</translation>
    </message>
    <message>
        <source>WPA</source>
        <translation>WPA</translation>
    </message>
    <message>
        <source>WPA2</source>
        <translation>WPA2</translation>
    </message>
    <message>
        <source>WPA/WPA2</source>
        <translation>WPA/WPA2</translation>
    </message>
    <message>
        <source>WPA2-Ent</source>
        <translation>WPA2-企业</translation>
    </message>
    <message>
        <source>WPA3</source>
        <translation>WPA3</translation>
    </message>
    <message>
        <source>WPA2/WPA3</source>
        <translation>WPA2/WPA3</translation>
    </message>
    <message>
        <source>WAPI</source>
        <translation>WAPI</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The SSID and password cannot contain &quot;;&quot;</source>
        <translation>SSID 和密码不能包含“;”</translation>
    </message>
    <message>
        <source>The SSID and password are too long (at most %1 bytes together)</source>
        <translation>SSID 和密码过长（合计最多 %1 字节）</translation>
    </message>
    <message>
        <source>Status: Turning on...</source>
        <translation>状态：正在开启...</translation>
    </message>
    <message>
        <source>Status: Turning off...</source>
        <translation>状态：正在关闭...</translation>
    </message>
    <message>
        <source>Please turn on WiFi first</source>
        <translation>请先开启WiFi</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>正在扫描...</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Please select a saved WiFi first</source>
        <translation>请先选择一个已保存的WiFi</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Delete saved WiFi &quot;%1&quot;?</source>
        <translation>删除已保存的WiFi“%1”？</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Please enter SSID</source>
        <translation>请输入SSID</translation>
    </message>
    <message>
        <source>Turning on WiFi first...</source>
        <translation>正在先开启WiFi...</translation>
    </message>
    <message>
        <source>Turning on WiFi...</source>
        <translation>正在开启WiFi...</translation>
    </message>
    <message>
        <source>Enter WiFi SSID:</source>
        <translation>输入WiFi SSID：</translation>
    </message>
    <message>
        <source>Enter Password:</source>
        <translation>输入密码：</translation>
    </message>
    <message>
        <source>Status: On</source>
        <translation>状态：开启</translation>
    </message>
    <message>
        <source>IP: %1</source>
        <translation>IP：%1</translation>
    </message>
    <message>
        <source>SSID: %1</source>
        <translation>SSID：%1</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>已断开</translation>
    </message>
    <message>
        <source>Signal: %1 dBm</source>
        <translation>信号：%1 dBm</translation>
    </message>
    <message>
        <source>Saved %1 networks</source>
        <translation>已保存 %1 个网络</translation>
    </message>
    <message>
        <source>Found %1 networks</source>
        <translation>发现 %1 个网络</translation>
    </message>
    <message>
        <source>Connection failed</source>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Failed to connect to WiFi. Please check password and try again.</source>
        <translation>连接WiFi失败，请检查密码后重试。</translation>
    </message>
</context>
<context>
    <name>modal</name>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
</TS>
