<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ApprovalDialog</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
</context>
<context>
    <name>ApprovalGate</name>
    <message>
        <source>有设备想控制这台电脑</source>
        <translation>A device wants to control this computer</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>  设备 %1 请求控制，等待确认</source>
        <translation>  Device %1 asks for control, awaiting approval</translation>
    </message>
    <message>
        <source>地址：公共（固定不变）</source>
        <translation>Address: public (does not change)</translation>
    </message>
    <message>
        <source>地址：私有（会变的随机地址）</source>
        <translation>Address: private (a random address that changes)</translation>
    </message>
    <message>
        <source>设备 %1。确认是你自己的手表或手机，再点「允许」；不认识就点「拒绝」，它发来的翻页指令会被忽略，不会碰到你的幻灯片。</source>
        <translation>Device %1. Click “Allow” only if it is your own watch or phone; if you don&apos;t recognise it, click “Deny”: its slide commands will be ignored and will not touch your slides.</translation>
    </message>
    <message>
        <source>允许</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Deny</translation>
    </message>
    <message>
        <source>  设备 %1 已允许</source>
        <translation>  Device %1 allowed</translation>
    </message>
    <message>
        <source>  设备 %1 已拒绝</source>
        <translation>  Device %1 denied</translation>
    </message>
    <message>
        <source>  已忘记设备 %1</source>
        <translation>  Forgot device %1</translation>
    </message>
</context>
<context>
    <name>ApprovalSection</name>
    <message>
        <source>允许</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Deny</translation>
    </message>
    <message>
        <source>设备 %1 等待确认</source>
        <translation>Device %1 awaits approval</translation>
    </message>
    <message>
        <source>接着：设备 %1 等待确认</source>
        <translation>Next: device %1 awaits approval</translation>
    </message>
    <message>
        <source>确认是你自己的手表或手机再允许；不认识就拒绝，它发的翻页指令会被忽略。</source>
        <translation> Allow only your own watch or phone; deny anything you don&apos;t recognise, and its slide commands will be ignored.</translation>
    </message>
    <message>
        <source>已用桌面通知询问，在这里回答也可以。</source>
        <translation>A desktop notification asks about it; you can also answer here.</translation>
    </message>
    <message>
        <source>等一会儿再用桌面通知询问，免得打扰正在放映的幻灯片；也可以在这里回答。</source>
        <translation>The desktop notification waits so as not to disturb the slides of a talk in progress; you can answer here.</translation>
    </message>
    <message>
        <source>这台电脑上已弹出确认框。</source>
        <translation>A confirmation dialog is open on this computer.</translation>
    </message>
    <message>
        <source>确认框等一会儿再弹出，免得挡住正在放映的幻灯片；也可以在这里回答。</source>
        <translation>The confirmation dialog waits so as not to cover the slides of a talk in progress; you can answer here.</translation>
    </message>
</context>
<context>
    <name>Autostart</name>
    <message>
        <source>无法删除自启动项 %1</source>
        <translation>Cannot remove the autostart entry %1</translation>
    </message>
    <message>
        <source>无法写入自启动文件夹 %1</source>
        <translation>Cannot write the autostart folder %1</translation>
    </message>
</context>
<context>
    <name>Bluez::HelperLinkRangeSystem</name>
    <message>
        <source>两分钟没有回应</source>
        <translation>no answer in two minutes</translation>
    </message>
    <message>
        <source>上一次设置还没结束</source>
        <translation>the previous change has not finished</translation>
    </message>
    <message>
        <source>设置助手意外退出</source>
        <translation>the helper ended unexpectedly</translation>
    </message>
    <message>
        <source>退出码 %1</source>
        <translation>exit code %1</translation>
    </message>
</context>
<context>
    <name>Broadcaster</name>
    <message>
        <source>已连接 %1 台</source>
        <translation>%1 connected</translation>
    </message>
    <message>
        <source>  收到 %1 · 未发出：%2</source>
        <translation>  Received %1 · not sent: %2</translation>
    </message>
    <message>
        <source>蓝牙未开</source>
        <translation>Bluetooth is off</translation>
    </message>
    <message>
        <source>等待连接</source>
        <translation>Waiting for connection</translation>
    </message>
    <message>
        <source>发布服务失败：%1</source>
        <translation>Could not publish the service: %1</translation>
    </message>
    <message>
        <source>  设备已连上</source>
        <translation>  Device connected</translation>
    </message>
    <message>
        <source>  设备已断开</source>
        <translation>  Device disconnected</translation>
    </message>
    <message>
        <source>  收到 %1 · 注入 %2ms</source>
        <translation>  Received %1 · injected %2ms</translation>
    </message>
    <message>
        <source>  已忽略未确认设备 %1 的 %2</source>
        <translation>  Ignored %2 from unapproved device %1</translation>
    </message>
    <message>
        <source>（共 %1 次）</source>
        <translation> (%1 times)</translation>
    </message>
    <message>
        <source>设备 %1 还在等你允许，本机蓝牙服务却已要求和它配对。配对后它就是这台电脑的已配对设备，提供键盘服务的设备从此可以打字：只有认出它是你自己的手机或手表，才确认配对。</source>
        <translation>Device %1 is still waiting for your approval, yet the computer&apos;s Bluetooth service already asks to pair with it. Once paired it is a paired device of this computer, and a device offering a keyboard service can then type: confirm the pairing only if you recognise it as your own phone or watch.</translation>
    </message>
    <message>
        <source>正在准备蓝牙…</source>
        <translation>Starting Bluetooth…</translation>
    </message>
    <message>
        <source>另一位用户正在使用这台电脑</source>
        <translation>Another user is using this computer</translation>
    </message>
    <message>
        <source>页灵所在的会话已转到后台：手机找不到它，也不会发出任何按键。切回这个用户后自动恢复。</source>
        <translation>Flipmote&apos;s session is in the background: phones cannot find it and it sends no keys. It resumes by itself when you switch back to this user.</translation>
    </message>
    <message>
        <source>会话在后台</source>
        <translation>session in the background</translation>
    </message>
    <message>
        <source>在桌面的蓝牙设置里打开蓝牙，或在终端执行 bluetoothctl power on。</source>
        <translation>Turn Bluetooth on in the desktop’s Bluetooth settings, or run bluetoothctl power on in a terminal.</translation>
    </message>
    <message>
        <source>重启蓝牙服务再试：sudo systemctl restart bluetooth</source>
        <translation>Restart the Bluetooth service and try again: sudo systemctl restart bluetooth</translation>
    </message>
    <message>
        <source>无法广播：%1</source>
        <translation>Could not advertise: %1</translation>
    </message>
    <message>
        <source>蓝牙权限被拒绝</source>
        <translation>Bluetooth access denied</translation>
    </message>
    <message>
        <source>系统总线的策略不许页灵使用 BlueZ：请管理员查看 /etc/dbus-1/system.d/ 里的规则。</source>
        <translation>The system bus policy does not let Flipmote use BlueZ: ask the administrator to check the rules in /etc/dbus-1/system.d/.</translation>
    </message>
    <message>
        <source>连不上系统总线</source>
        <translation>No system bus</translation>
    </message>
    <message>
        <source>D-Bus 系统总线没有运行，蓝牙也就无从谈起。页灵会每隔一会儿自己重试。</source>
        <translation>The D-Bus system bus is not running, so there is no Bluetooth either. Flipmote tries again by itself every little while.</translation>
    </message>
    <message>
        <source>没有蓝牙适配器</source>
        <translation>No Bluetooth adapter</translation>
    </message>
    <message>
        <source>插上或打开蓝牙适配器；rfkill list 显示它被锁住时，执行 rfkill unblock bluetooth。</source>
        <translation>Plug in or switch on a Bluetooth adapter; if rfkill list shows it blocked, run rfkill unblock bluetooth.</translation>
    </message>
    <message>
        <source>蓝牙不可用</source>
        <translation>Bluetooth unavailable</translation>
    </message>
    <message>
        <source>这里没有能当 BLE 外设的适配器（需要支持 LE 的适配器和 BlueZ 5.50 以上）。</source>
        <translation>No adapter here can act as a Bluetooth LE peripheral (that needs an LE adapter and BlueZ 5.50 or later).</translation>
    </message>
    <message>
        <source>蓝牙服务没有运行</source>
        <translation>Bluetooth service not running</translation>
    </message>
    <message>
        <source>启动它：sudo systemctl enable --now bluetooth</source>
        <translation>Start it: sudo systemctl enable --now bluetooth</translation>
    </message>
    <message>
        <source>  设备 %1 已与本机配对</source>
        <translation>  Device %1 paired with this computer</translation>
    </message>
    <message>
        <source>设备 %1 的连接已断开：本机蓝牙服务要求的配对没有完成。不想配对，可在 /etc/bluetooth/main.conf 的 [General] 中设 ReverseServiceDiscovery = false，再重启蓝牙服务。</source>
        <translation>Device %1 was disconnected: the pairing this computer&apos;s Bluetooth service asked for was not completed. To connect without pairing, set ReverseServiceDiscovery = false under [General] in /etc/bluetooth/main.conf, then restart the Bluetooth service.</translation>
    </message>
    <message>
        <source>设备 %1 连上后，本机蓝牙服务会读取它的电池等服务；手机若要求加密，两边都会弹出配对请求：请确认，否则约 30 秒后连接会断开。</source>
        <translation>Device %1 connected, and this computer&apos;s Bluetooth service reads its battery or similar service. If the phone keeps it encrypted, both sides ask to pair: confirm, or the link drops after about 30 seconds.</translation>
    </message>
</context>
<context>
    <name>Desktop</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
    <message>
        <source>页灵用 /dev/uinput 发出按键。请在终端执行：</source>
        <translation>Flipmote sends keys through /dev/uinput. Run these commands in a terminal:</translation>
    </message>
    <message>
        <source>然后注销并重新登录。</source>
        <translation>Then log out and back in.</translation>
    </message>
    <message>
        <source>页灵用 /dev/uinput 发出按键。它的 udev 规则已经装好，注销并重新登录（或重启电脑）后生效。</source>
        <translation>Flipmote sends keys through /dev/uinput. Its udev rule is already installed; it takes effect once you log out and back in (or restart the computer).</translation>
    </message>
    <message>
        <source>页灵需要输入权限</source>
        <translation>Flipmote needs the input permission</translation>
    </message>
    <message>
        <source>页灵找不到可用的 X11 显示</source>
        <translation>Flipmote finds no usable X11 display</translation>
    </message>
    <message>
        <source>没有 /dev/uinput 权限时，页灵经 X11 的 XTEST 扩展发出按键，这需要 X11 会话或 XWayland。</source>
        <translation>Without the /dev/uinput permission, Flipmote sends keys through X11&apos;s XTEST extension, which needs an X11 session or XWayland.</translation>
    </message>
</context>
<context>
    <name>FooterSection</name>
    <message>
        <source>页灵 %1</source>
        <translation>Flipmote %1</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>HeaderSection</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
</context>
<context>
    <name>KeyInjector</name>
    <message>
        <source>前台是网页浏览器（%1），F5 会刷新网页</source>
        <translation>a web browser is in front (%1), where F5 reloads the page</translation>
    </message>
    <message>
        <source>没有发送按键的权限</source>
        <translation>no permission to send keys</translation>
    </message>
    <message>
        <source>按键无处可发</source>
        <translation>no way to send the key</translation>
    </message>
    <message>
        <source>键盘布局里没有这个键</source>
        <translation>the keyboard layout has no such key</translation>
    </message>
</context>
<context>
    <name>LinkSection</name>
    <message>
        <source>低延迟连接</source>
        <translation>Low-latency link</translation>
    </message>
    <message>
        <source>遥控用的手机</source>
        <translation>Phone used as the remote</translation>
    </message>
    <message>
        <source>蓝牙适配器醒得更勤：多耗一点电，笔记本多用一点电池；换来点按到翻页最多快 40 ms。遥控器重新连接后生效。</source>
        <translation>The Bluetooth adapter wakes more often: a little more power, on a laptop a little battery; in return a tap reaches the slides up to 40 ms sooner. Takes effect when the remote reconnects.</translation>
    </message>
    <message>
        <source>现在按系统的设置：%1</source>
        <translation>Now as the system has it: %1</translation>
    </message>
    <message>
        <source>等蓝牙适配器就绪后设置</source>
        <translation>Will be set once the Bluetooth adapter is ready</translation>
    </message>
    <message>
        <source>正在设置…</source>
        <translation>Setting…</translation>
    </message>
    <message>
        <source>已设为 %1，遥控器下次连接时起用</source>
        <translation>Set to %1; used from the remote&apos;s next connection</translation>
    </message>
    <message>
        <source>Android 等</source>
        <translation>Android etc.</translation>
    </message>
</context>
<context>
    <name>LinkTuning</name>
    <message>
        <source>读回的范围是 %1</source>
        <translation>the range reads back as %1</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>仍是 %1，没能改回原来的设置：%2</source>
        <translation>Still %1; could not put the previous setting back: %2</translation>
    </message>
    <message>
        <source>未安装低延迟助手：它随页灵的安装包一起安装。也可以按说明手动设置。</source>
        <translation>The low-latency helper is not installed: it comes with Flipmote&apos;s package. The README also tells how to set it by hand.</translation>
    </message>
    <message>
        <source>找不到 pkexec（polkit），拿不到修改蓝牙设置的权限。</source>
        <translation>pkexec (polkit) was not found, so there is no way to get the right to change the Bluetooth setting.</translation>
    </message>
    <message>
        <source>连不上 polkit（它可能没有运行），没法请求修改蓝牙设置的权限。</source>
        <translation>polkit could not be reached (it may not be running), so there is no way to ask for the right to change the Bluetooth setting.</translation>
    </message>
    <message>
        <source>没有得到授权。</source>
        <translation>Not authorised.</translation>
    </message>
    <message>
        <source>蓝牙适配器不见了。</source>
        <translation>The Bluetooth adapter is gone.</translation>
    </message>
    <message>
        <source>这台电脑的内核不支持这个设置。</source>
        <translation>This computer&apos;s kernel does not support this setting.</translation>
    </message>
    <message>
        <source>设置失败：%1</source>
        <translation>Setting failed: %1</translation>
    </message>
</context>
<context>
    <name>PanelView</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
    <message>
        <source>已经 uinput 发出（看前台软件有没有翻页）</source>
        <translation>Sent through uinput (check whether the front program changed slide)</translation>
    </message>
    <message>
        <source>已经 XTEST 发出：只有 X11 程序收得到，原生 Wayland 程序收不到</source>
        <translation>Sent through XTEST: only X11 programs get it, native Wayland programs do not</translation>
    </message>
    <message>
        <source>已经 XTEST 发出（看前台软件有没有翻页）</source>
        <translation>Sent through XTEST (check whether the front program changed slide)</translation>
    </message>
    <message>
        <source>没权限，没发出去</source>
        <translation>No permission, nothing sent</translation>
    </message>
    <message>
        <source>这个桌面不显示托盘图标，所以页灵以窗口打开。GNOME 上装上 AppIndicator 扩展（gnome-shell-extension-appindicator）后，图标就会出现；再次启动页灵会重新打开这个窗口。</source>
        <translation>This desktop shows no tray icons, so Flipmote opens as a window. On GNOME, install the AppIndicator extension (gnome-shell-extension-appindicator) and the icon appears; starting Flipmote again opens this window again.</translation>
    </message>
</context>
<context>
    <name>PermissionSection</name>
    <message>
        <source>页灵经 /dev/uinput 发出按键，需要一次性的输入权限：帮助页里有三条命令，执行后注销再登录。我们只发送翻页指令，不读取屏幕内容。</source>
        <translation>Keys go through /dev/uinput, which needs a one-time permission: the help page gives the three commands, then log out and back in. We only send slide keys and never read the screen.</translation>
    </message>
    <message>
        <source>打开权限帮助</source>
        <translation>Permission help</translation>
    </message>
    <message>
        <source>在文件管理器中显示</source>
        <translation>Show in file manager</translation>
    </message>
    <message>
        <source>按键能送到所有程序</source>
        <translation>Keys reach every program</translation>
    </message>
    <message>
        <source>手表或手机上的翻页指令由这台电脑经 /dev/uinput 发给正在放映的软件。</source>
        <translation>This computer passes slide commands from your watch or phone to the presentation program through /dev/uinput.</translation>
    </message>
    <message>
        <source>按键只能送到 X11 程序</source>
        <translation>Keys reach X11 programs only</translation>
    </message>
    <message>
        <source>没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 Wayland 会话里只有 X11 程序收得到，原生 Wayland 程序收不到。要送到所有程序，请按帮助页授予输入权限。</source>
        <translation>Without the /dev/uinput permission keys go through X11’s XTEST: in this Wayland session only X11 programs get them, native Wayland programs do not. To reach every program, grant the input permission as the help page shows.</translation>
    </message>
    <message>
        <source>没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 X11 会话里的程序都收得到。</source>
        <translation>Without the /dev/uinput permission keys go through X11’s XTEST, which every program of this X11 session receives.</translation>
    </message>
    <message>
        <source>按键发不出去</source>
        <translation>Keys cannot be sent</translation>
    </message>
</context>
<context>
    <name>QuestionPrompt</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
    <message>
        <source>打开确认框</source>
        <translation>Open the question</translation>
    </message>
    <message>
        <source>在托盘图标的菜单或页灵的面板里回答。</source>
        <translation>Answer in the tray icon&apos;s menu or in Flipmote&apos;s panel.</translation>
    </message>
</context>
<context>
    <name>RemoteCommand</name>
    <message>
        <source>下一页</source>
        <translation>next</translation>
    </message>
    <message>
        <source>上一页</source>
        <translation>previous</translation>
    </message>
    <message>
        <source>开始放映</source>
        <translation>start</translation>
    </message>
    <message>
        <source>结束放映</source>
        <translation>end</translation>
    </message>
    <message>
        <source>链路探测</source>
        <translation>ping</translation>
    </message>
</context>
<context>
    <name>RemoteExtra</name>
    <message>
        <source>黑屏</source>
        <translation>black screen</translation>
    </message>
    <message>
        <source>白屏</source>
        <translation>white screen</translation>
    </message>
    <message>
        <source>第一页</source>
        <translation>first slide</translation>
    </message>
    <message>
        <source>最后一页</source>
        <translation>last slide</translation>
    </message>
    <message>
        <source>从头放映</source>
        <translation>start from the beginning</translation>
    </message>
    <message>
        <source>从当前页放映</source>
        <translation>start from the current slide</translation>
    </message>
    <message>
        <source>激光笔</source>
        <translation>pointer</translation>
    </message>
</context>
<context>
    <name>ToolsSection</name>
    <message>
        <source>排查工具</source>
        <translation>Troubleshooting</translation>
    </message>
    <message>
        <source>发一次右方向键</source>
        <translation>Send Right Arrow once</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>没有能发按键的途径（既没有 /dev/uinput 权限，也没有 X11 显示），所以不能测试。</source>
        <translation>There is no way to send keys (neither the /dev/uinput permission nor an X11 display), so there is nothing to test.</translation>
    </message>
    <message>
        <source>登录时启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>最近指令</source>
        <translation>Recent commands</translation>
    </message>
    <message>
        <source>等待指令…</source>
        <translation>Waiting for commands…</translation>
    </message>
    <message>
        <source>诊断  %1</source>
        <translation>Diagnostics  %1</translation>
    </message>
</context>
<context>
    <name>TrayController</name>
    <message>
        <source>页灵</source>
        <translation>Flipmote</translation>
    </message>
    <message>
        <source>打开面板</source>
        <translation>Open panel</translation>
    </message>
    <message>
        <source>登录时启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>页灵：%1</source>
        <translation>Flipmote: %1</translation>
    </message>
    <message>
        <source>设备 %1 等待确认</source>
        <translation>Device %1 awaits approval</translation>
    </message>
    <message>
        <source>允许</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Deny</translation>
    </message>
</context>
<context>
    <name>TrustedListSection</name>
    <message>
        <source>还没有允许过任何设备</source>
        <translation>No device allowed yet</translation>
    </message>
    <message>
        <source>已允许的设备（%1）</source>
        <translation>Allowed devices (%1)</translation>
    </message>
    <message>
        <source>忘记</source>
        <translation>Forget</translation>
    </message>
    <message>
        <source>还有 %1 台未列出</source>
        <translation>%1 more not listed</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>无法打开 X 显示“%1”</source>
        <translation>cannot open the X display &quot;%1&quot;</translation>
    </message>
    <message>
        <source>没有图形会话：DISPLAY 和 WAYLAND_DISPLAY 都没有设置</source>
        <translation>no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set</translation>
    </message>
    <message>
        <source>用手表或手机蓝牙翻页。页灵住在托盘里，把已允许设备发来的翻页指令变成按键。</source>
        <translation>Use your phone or watch as a Bluetooth slide clicker. Flipmote lives in the tray and turns slide commands from approved devices into key presses.</translation>
    </message>
    <message>
        <source>只在这个蓝牙适配器上服务（hci1 这样的名字或它的地址），用于有多个适配器的电脑。</source>
        <translation>Serve only on this Bluetooth adapter (a name such as hci1, or its address), for computers with more than one.</translation>
    </message>
    <message>
        <source>“%1”不是蓝牙适配器：请写 hci0、hci1 这样的名字或 AA:BB:CC:DD:EE:FF 这样的地址。</source>
        <translation>“%1” is not a Bluetooth adapter: give a name such as hci0 or hci1, or an address such as AA:BB:CC:DD:EE:FF.</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>unexpected argument: %1</translation>
    </message>
    <message>
        <source>选项 -%1 的值“%2”不能以“-”开头。</source>
        <translation>the value “%2” of the option -%1 may not begin with “-”.</translation>
    </message>
    <message>
        <source>用 flipmote --help 查看可用的选项。</source>
        <translation>Try &apos;flipmote --help&apos; for the options.</translation>
    </message>
    <message>
        <source>页灵住在桌面会话的托盘里，没有桌面会话就无法运行。</source>
        <translation>Flipmote lives in the tray of a desktop session and cannot run without one.</translation>
    </message>
    <message>
        <source>页灵已在运行，但没有回应。</source>
        <translation>Flipmote is already running but does not answer.</translation>
    </message>
    <message>
        <source>显示这段说明后退出。</source>
        <translation>Displays this help.</translation>
    </message>
    <message>
        <source>没有会话总线：再次启动时认不出已在运行的页灵。</source>
        <translation>No session bus: a second start will not find this Flipmote running.</translation>
    </message>
    <message>
        <source>会话总线上的名字 %1 属于另一个用户（%2），页灵不与它通信。</source>
        <translation>The name %1 on the session bus belongs to another user (%2); Flipmote does not talk to it.</translation>
    </message>
</context>
</TS>
