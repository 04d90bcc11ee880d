<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Commands</name>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>CH%1读取</source>
        <translation>Read CH%1</translation>
    </message>
    <message>
        <source>读取全部</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset comm.</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>K值</source>
        <translation>K value</translation>
    </message>
    <message>
        <source>B值</source>
        <translation>B value</translation>
    </message>
    <message>
        <source>上限设置</source>
        <translation>Set upper</translation>
    </message>
    <message>
        <source>上限</source>
        <translation>Upper limit</translation>
    </message>
    <message>
        <source>下限设置</source>
        <translation>Set lower</translation>
    </message>
    <message>
        <source>下限</source>
        <translation>Lower limit</translation>
    </message>
    <message>
        <source>错误输出值</source>
        <translation>Error value</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Choose a channel first</translation>
    </message>
    <message>
        <source>请先选择通道<byte value="xd"/>
</source>
        <translation>Choose a channel first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Choose an entry first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择类型<byte value="xd"/>
</source>
        <translation>Choose a rate first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>%1不是数字</source>
        <translation>%1 is not a number</translation>
    </message>
    <message>
        <source>%1超出范围(%2)</source>
        <translation>%1 is out of range (%2)</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Station</translation>
    </message>
</context>
<context>
    <name>LiveView</name>
    <message>
        <source>%1，停止采集</source>
        <translation>%1; polling stopped</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live view</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>温度 (°C)</source>
        <translation>Temperature (°C)</translation>
    </message>
    <message>
        <source>传感器错误</source>
        <translation>Sensor error</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>最后</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>点数</source>
        <translation>Values</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>有温度值的轮询</source>
        <translation>Polls that gave a temperature</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>保留</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 hours</translation>
    </message>
    <message>
        <source>7 天</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>曲线保留的时长；记录文件保存全部数据。</source>
        <translation>How long the plot keeps its history; a recording file keeps everything.</translation>
    </message>
    <message>
        <source>打开记录…</source>
        <translation>Open log…</translation>
    </message>
    <message>
        <source>返回实时</source>
        <translation>Back to live</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Record to file</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export picture</translation>
    </message>
    <message>
        <source>实时曲线已关闭</source>
        <translation>The live view was closed</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>串口未打开：请在主窗口打开串口后按“继续”</source>
        <translation>The port is not open: open it in the main window, then press “Resume”</translation>
    </message>
    <message>
        <source>采集中</source>
        <translation>Polling</translation>
    </message>
    <message>
        <source>地址无效：%1</source>
        <translation>Invalid station: %1</translation>
    </message>
    <message>
        <source>串口未打开，停止采集</source>
        <translation>The port is not open; polling stopped</translation>
    </message>
    <message>
        <source>串口已断开，停止采集</source>
        <translation>The port went away; polling stopped</translation>
    </message>
    <message>
        <source>采集中；上次：%1</source>
        <translation>Polling; last poll: %1</translation>
    </message>
    <message>
        <source>统计：%1 至 %2
%3 次轮询</source>
        <translation>Statistics: %1 to %2
%3 polls</translation>
    </message>
    <message>
        <source>统计：无数据</source>
        <translation>Statistics: no data</translation>
    </message>
    <message>
        <source>轮询 %1  应答 %2  超时 %3  校验错误 %4  异常 %5</source>
        <translation>Polls %1  answered %2  time-outs %3  bad CRC %4  exceptions %5</translation>
    </message>
    <message>
        <source>无法读取 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>不是温度记录的表头</source>
        <translation>no temperature log header</translation>
    </message>
    <message>
        <source>不是 11 列</source>
        <translation>not 11 columns</translation>
    </message>
    <message>
        <source>第 1 列不是时间</source>
        <translation>column 1 is not a time</translation>
    </message>
    <message>
        <source>第 %1 列不是温度值</source>
        <translation>column %1 is not a temperature</translation>
    </message>
    <message>
        <source>%1 不是温度记录：第 %2 行%3。</source>
        <translation>%1 is not a temperature log: at line %2, %3.</translation>
    </message>
    <message>
        <source>%1 在第 %2 行中断（写入时磁盘已满或断电）：已载入此前完整的 %3 行。</source>
        <translation>%1 breaks off at line %2 (the disk was full or the power failed while it was written): the %3 whole lines before it are loaded.</translation>
    </message>
    <message>
        <source>查看记录（只读）：%1，%2 行；实时采集与记录不受影响。</source>
        <translation>Viewing a log (read-only): %1, %2 lines; live polling and recording go on.</translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation>Open log</translation>
    </message>
    <message>
        <source>温度记录 (*.csv);;所有文件 (*)</source>
        <translation>Temperature logs (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>文件已存在：%1
追加到文件末尾，还是覆盖？</source>
        <translation>The file exists: %1
Append to its end, or replace it?</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Append</translation>
    </message>
    <message>
        <source>覆盖</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>%1 不是温度记录文件，不能追加；请另选文件</source>
        <translation>%1 is not a temperature log and cannot be appended to; choose another file</translation>
    </message>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>记录中：%1（文件末尾不完整的一行（%2 字节）已删去）</source>
        <translation>Recording: %1 (an incomplete last line of %2 bytes was cut off)</translation>
    </message>
    <message>
        <source>记录中：%1</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>记录因写入失败而停止：%1</source>
        <translation>Recording stopped, a write failed: %1</translation>
    </message>
    <message>
        <source>记录已停止：%1</source>
        <translation>Recording stopped: %1</translation>
    </message>
    <message>
        <source>无法写入 %1：%2
记录已停止，已写入的数据保留。</source>
        <translation>Cannot write %1: %2
Recording stopped; the rows written are kept.</translation>
    </message>
    <message>
        <source>无法保存图片 %1</source>
        <translation>Cannot save the picture %1</translation>
    </message>
    <message>
        <source>无法保存图片 %1：不是普通文件</source>
        <translation>Cannot save the picture %1: not a regular file</translation>
    </message>
    <message>
        <source>无法保存图片 %1：%2</source>
        <translation>Cannot save the picture %1: %2</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>TRM4821-A 调试软件V1.0</source>
        <translation>TRM4821-A Commissioning Tool V1.0</translation>
    </message>
</context>
<context>
    <name>ModuleFrames</name>
    <message>
        <source>PC端不支持43000 56000</source>
        <translation>The PC side cannot use 43000 or 56000</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side cannot use 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>热电偶的冷端温度</source>
        <translation>Cold-junction temperature for the thermocouples</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>The hardware's random identity number</translation>
    </message>
    <message>
        <source>先读取类型再读电压值,因不同量程不同倍率</source>
        <translation>Read the input type before the voltage: each range has its own scale</translation>
    </message>
    <message>
        <source>先读取类型再读电压值</source>
        <translation>Read the type before the voltage</translation>
    </message>
    <message>
        <source>设置值不应当在测量范围内的值</source>
        <translation>Set a value outside the measuring range</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>off</translation>
    </message>
    <message>
        <source>蓝色项都需要先选定通道</source>
        <translation>The blue items need a channel chosen first</translation>
    </message>
    <message>
        <source>实时温度</source>
        <translation>Live temperature</translation>
    </message>
</context>
<context>
    <name>MonitorBox</name>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>接收 (校验错误): </source>
        <translation>Received (bad CRC): </translation>
    </message>
    <message>
        <source>接收 (%1): </source>
        <translation>Received (%1): </translation>
    </message>
    <message>
        <source>丢弃 (发送前已在线路上): </source>
        <translation>Discarded (on the line before sending): </translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>接收溢出，丢弃 %1 字节</source>
        <translation>Receive overflow: %1 bytes discarded</translation>
    </message>
</context>
<context>
    <name>ProfileDialog</name>
    <message>
        <source>配置文件 (*.json);;所有文件 (*)</source>
        <translation>Configuration files (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>备份失败：%1 不是普通文件，备份只能写入文件</source>
        <translation>Backup failed: %1 is not a regular file; a backup is written to a file only</translation>
    </message>
    <message>
        <source>备份失败：无法写入 %1：%2；原有文件保持不变</source>
        <translation>Backup failed: cannot write %1: %2; the file there is unchanged</translation>
    </message>
    <message>
        <source>备份配置</source>
        <translation>Back up configuration</translation>
    </message>
    <message>
        <source>恢复配置</source>
        <translation>Restore configuration</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>请先打开串口</source>
        <translation>Open the port first</translation>
    </message>
    <message>
        <source>地址无效：%1</source>
        <translation>Invalid station: %1</translation>
    </message>
    <message>
        <source>无法读取 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>配置文件有误，未写入任何设置：
%1</source>
        <translation>The configuration file is faulty; nothing was written:
%1</translation>
    </message>
    <message>
        <source>是否同时恢复通信设置（波特率、停止位、校验）？站号保持不变；新的通信设置在模块重启后生效。</source>
        <translation>Restore the communication settings (baud rate, stop bits, parity) too? The station stays as it is; new communication settings take effect when the module restarts.</translation>
    </message>
    <message>
        <source>仅恢复通道设置</source>
        <translation>Channel settings only</translation>
    </message>
    <message>
        <source>同时恢复通信设置</source>
        <translation>Communication settings too</translation>
    </message>
    <message>
        <source>配置文件有误，未写入任何设置：
第 %1 行：%2：%3 无法写入</source>
        <translation>The configuration file is faulty; nothing was written:
line %1: %2: %3 cannot be written</translation>
    </message>
    <message>
        <source>正在读取模块设置…</source>
        <translation>Reading the module's settings…</translation>
    </message>
    <message>
        <source>正在写入通道设置…</source>
        <translation>Writing the channel settings…</translation>
    </message>
    <message>
        <source>正在读回校验…</source>
        <translation>Reading back to compare…</translation>
    </message>
    <message>
        <source>正在写入通信设置…</source>
        <translation>Writing the communication settings…</translation>
    </message>
    <message>
        <source>备份失败：%1；未保存文件</source>
        <translation>Backup failed: %1; no file saved</translation>
    </message>
    <message>
        <source>备份失败：模块中有无法写入文件的值（%1）；未保存文件</source>
        <translation>Backup failed: the module holds values no file can carry (%1); no file saved</translation>
    </message>
    <message>
        <source>备份完成：%1 项设置已保存到 %2</source>
        <translation>Backup done: %1 settings saved to %2</translation>
    </message>
    <message>
        <source>
注意：%1 为 %2（按模块报告的值保存），恢复时不会写入该项</source>
        <translation>
Note: %1 is %2 (saved as the module reported it); a restore will not write it</translation>
    </message>
    <message>
        <source>%1：写入 %2，读回 %3</source>
        <translation>%1: wrote %2, read back %3</translation>
    </message>
    <message>
        <source>恢复未完成（部分写入）：第 %1 次写入（共 %2 次）失败：%3
已写入：%4
未确认：%5
未写入：%6</source>
        <translation>Restore not finished (partly written): write %1 of %2 failed: %3
Written: %4
In doubt: %5
Not written: %6</translation>
    </message>
    <message>
        <source>恢复未完成（部分写入）：通信设置已写入，读回失败：%1</source>
        <translation>Restore not finished (partly written): the communication settings were written, reading back failed: %1</translation>
    </message>
    <message>
        <source>恢复未完成（部分写入）：通道设置已写入，读回失败：%1；通信设置未写入</source>
        <translation>Restore not finished (partly written): the channel settings were written, reading back failed: %1; the communication settings were not written</translation>
    </message>
    <message>
        <source>恢复完成，但读回不同：写入 %1 项，校验一致 %2 项，不同 %3 项；通信设置未写入
%4</source>
        <translation>Restore done, but read back different: %1 written, %2 equal, %3 different; the communication settings were not written
%4</translation>
    </message>
    <message>
        <source>恢复完成：写入 %1 项，校验一致 %2 项，不同 0 项</source>
        <translation>Restore done: %1 written, %2 equal, 0 different</translation>
    </message>
    <message>
        <source>通信设置在模块重启后生效：届时使用站号 %1、波特率 %2、%3</source>
        <translation>The communication settings take effect when the module restarts: then use station %1, %2 baud, %3</translation>
    </message>
    <message>
        <source>恢复完成：写入 %1 项，校验一致 %2 项，不同 %3 项
%4</source>
        <translation>Restore done: %1 written, %2 equal, %3 different
%4</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>Not finished</translation>
    </message>
</context>
<context>
    <name>ReplyDecoder</name>
    <message>
        <source>异常响应: 功能码 %1, 异常码 %2 (%3)</source>
        <translation>Exception reply: function %1, exception %2 (%3)</translation>
    </message>
    <message>
        <source>复位成功</source>
        <translation>Reset done</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>error</translation>
    </message>
</context>
<context>
    <name>ScanDialog</name>
    <message>
        <source>搜索模块</source>
        <translation>Scan for modules</translation>
    </message>
    <message>
        <source>搜索全部格式</source>
        <translation>All formats</translation>
    </message>
    <message>
        <source>找到模块后继续搜索其余的波特率和格式</source>
        <translation>Go on through the other rates and formats after a module was found</translation>
    </message>
    <message>
        <source>余量 自动</source>
        <translation>Margin auto</translation>
    </message>
    <message>
        <source>余量 </source>
        <translation>Margin </translation>
    </message>
    <message>
        <source>每次询问在线路传输时间之外等待模块应答的时间; USB 转换器宜设 50 ms 以上</source>
        <translation>How long each probe waits for an answer beyond the wire time; 50 ms or more for USB adapters</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>开始搜索</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>串口: %1</source>
        <translation>Port: %1</translation>
    </message>
    <message>
        <source>串口: (没有可用的串口)</source>
        <translation>Port: (none available)</translation>
    </message>
    <message>
        <source>无法打开串口 %1: %2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>正在搜索...</source>
        <translation>Searching...</translation>
    </message>
    <message>
        <source>串口正忙, 请稍后再试</source>
        <translation>The port is busy; try again shortly</translation>
    </message>
    <message>
        <source>正在搜索: 站地址 %1</source>
        <translation>Searching: station %1</translation>
    </message>
    <message>
        <source>正在搜索: %1 %2, 站地址 %3</source>
        <translation>Searching: %1 %2, station %3</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>The port went away</translation>
    </message>
    <message>
        <source>已停止, 找到 %1 个模块</source>
        <translation>Stopped; modules found: %1</translation>
    </message>
    <message>
        <source>未找到模块</source>
        <translation>No module found</translation>
    </message>
    <message>
        <source>找到 %1 个模块</source>
        <translation>Modules found: %1</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>无法打开串口 %1: %2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>当前用户没有权限使用列出的串口: %1</source>
        <translation>This user may not use the listed ports: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1。%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>物理量设置</source>
        <translation>Conversion limits</translation>
    </message>
    <message>
        <source>实时电压值(mV)</source>
        <translation>Raw reading (mV)</translation>
    </message>
    <message>
        <source>实时温度</source>
        <translation>Temperatures</translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>电阻值</source>
        <translation>Resistance</translation>
    </message>
    <message>
        <source>K值设置</source>
        <translation>K value</translation>
    </message>
    <message>
        <source>B值设置</source>
        <translation>B value</translation>
    </message>
    <message>
        <source>通道使能</source>
        <translation>Channel rate</translation>
    </message>
    <message>
        <source>设备温度</source>
        <translation>Device temperature</translation>
    </message>
    <message>
        <source>错误输出值</source>
        <translation>Error value</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This program does not support 43000 baud</translation>
    </message>
    <message>
        <source>TRM4821-A 调试软件</source>
        <translation>TRM4821-A Commissioning Tool</translation>
    </message>
    <message>
        <source>TRM4821-A调试软件</source>
        <translation>TRM4821-A Commissioning</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 baud is not supported</translation>
    </message>
    <message>
        <source>不支持1.5位</source>
        <translation>1.5 stop bits are not supported</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the module to configure</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live view</translation>
    </message>
    <message>
        <source>备份配置…</source>
        <translation>Back up configuration…</translation>
    </message>
    <message>
        <source>恢复配置…</source>
        <translation>Restore configuration…</translation>
    </message>
    <message>
        <source>搜索模块</source>
        <translation>Scan for modules</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>无法载入全部翻译文件，部分文字保持原样</source>
        <translation>Not every translation could be loaded; some texts stay as they are</translation>
    </message>
    <message>
        <source>本程序是自由软件：你可以按照 GNU 通用公共许可证第 3 版或（由你选择）任何更新的版本重新发布和修改它。</source>
        <translation>This program is free software: you can redistribute it and/or modify it under the terms of the GNU General Public License, version 3 or (at your option) any later version.</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>本程序不提供任何担保。</source>
        <translation>It comes with no warranty.</translation>
    </message>
    <message>
        <source>许可证：%1</source>
        <translation>Licence: %1</translation>
    </message>
    <message>
        <source>使用 Qt %1</source>
        <translation>Running on Qt %1</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>没有可用的串口</source>
        <translation>There is no port to open</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>The port was closed</translation>
    </message>
    <message>
        <source>命令格式错误!</source>
        <translation>Malformed request!</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>网络连接已断开</source>
        <translation>The network connection was lost</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>The port went away</translation>
    </message>
    <message>
        <source>网络连接已断开!</source>
        <translation>The network connection was lost!</translation>
    </message>
    <message>
        <source>串口已断开!</source>
        <translation>The port went away!</translation>
    </message>
    <message>
        <source>请先选择串口</source>
        <translation>Choose a port first</translation>
    </message>
    <message>
        <source>请先选择波特率</source>
        <translation>Choose a baud rate first</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TRM4821-A 温度变送模块调试软件</source>
        <translation>TRM4821-A Temperature Transmitter Commissioning Tool</translation>
    </message>
</context>
</TS>
