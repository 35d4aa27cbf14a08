import { section } from "./section";

// The first-run tour. Its last step differs by desktop: `stayOther` is the
// one shown here, and it holds with or without a tray, since not every Linux
// desktop shows one, and it promises a shortcut that works: `stayTaken` and
// `stayNoKeys` take its place when the shortcut was refused or there is none.
// `stayWindows` and `stayMac` keep the other desktops' wording beside it;
// `replay` names a way to see the tour again.
export const tour = section(
  {
    keysTitle: "Your shortcut",
    keysPress:
      "In any app, press {keys} to start talking, and again to finish. The text lands where your cursor is. Click the keys to change them.",
    keysHold:
      "In any app, hold {keys} and talk; let go to finish. The text lands where your cursor is. Click the keys to change them.",
    keysTaken:
      "Quillowind could not register {keys}: another app may be using it, so pressing it does nothing. Click the keys to choose another.",
    signInTitle: "Sign in first",
    signInBody: "Sign in with your phone or email for a free allowance every month.",
    tryTitle: "Try it here",
    tryBody: "Click, say a sentence, and see what comes out.",
    historyTitle: "History",
    historyBody:
      "Everything you have said is kept here, to search, edit and sort into categories.",
    settingsTitle: "Settings",
    settingsBody: "The microphone, auto polish, the cancel key and more.",
    stayTitle: "Quillowind keeps running in the background",
    stayWindows:
      "Closing the window does not quit it; your shortcut works any time. Its icon is in the notification area at the bottom right of the taskbar, perhaps under ˄.",
    stayMac:
      "Closing the window does not quit it; your shortcut works any time. Its icon is in the menu bar at the top right of the screen.",
    stayOther:
      "Closing the window does not quit it; your shortcut works any time. Open it again from its icon in the system tray, if your desktop shows one, or start it again from the applications menu.",
    stayTaken:
      "Closing the window does not quit it; open it again from its icon in the system tray, if your desktop shows one, or start it again from the applications menu. Your shortcut does not work yet: another app may be using it, so choose another in Settings.",
    stayNoKeys:
      "Closing the window does not quit it; open it again from its icon in the system tray, if your desktop shows one, or start it again from the applications menu. No shortcut is set yet: choose one in Settings to dictate in any app.",
    replay: "Show the tour again",
    next: "Next",
    skip: "Skip",
    finish: "Get started",
  },
  {
    keysTitle: "这是你的快捷键",
    keysPress:
      "在任何应用里，按下 {keys} 开始说话，再按一次结束。文字会直接出现在光标处。点按键可以更改。",
    keysHold: "在任何应用里，按住 {keys} 说话，松开结束。文字会直接出现在光标处。点按键可以更改。",
    keysTaken: "澜笺无法注册 {keys}，可能已被其他 App 占用，按下不会有反应。点按键可以换一个。",
    signInTitle: "先登录",
    signInBody: "用手机号或邮箱登录，即享每月免费额度。",
    tryTitle: "在这里试试",
    tryBody: "点一下，说一句话，看看效果。",
    historyTitle: "历史",
    historyBody: "说过的话都在这里，可以搜索、修改、分类整理。",
    settingsTitle: "设置",
    settingsBody: "麦克风、自动润色、取消键等都在这里。",
    stayTitle: "澜笺会在后台运行",
    stayWindows:
      "关闭窗口不会退出，按快捷键随时可用。澜笺的图标在任务栏右下角的通知区域，可能收在 ˄ 里。",
    stayMac: "关闭窗口不会退出，按快捷键随时可用。澜笺的图标在屏幕右上角的菜单栏里。",
    stayOther:
      "关闭窗口不会退出，按快捷键随时可用。桌面显示托盘图标时，可以从图标再次打开澜笺；也可以在应用菜单里重新启动它。",
    stayTaken:
      "关闭窗口不会退出。桌面显示托盘图标时，可以从图标再次打开澜笺；也可以在应用菜单里重新启动它。你的快捷键暂时不能用，可能已被其他 App 占用，请在设置中更换。",
    stayNoKeys:
      "关闭窗口不会退出。桌面显示托盘图标时，可以从图标再次打开澜笺；也可以在应用菜单里重新启动它。你还没有设置快捷键，在设置中选一个，就能在任何应用里语音输入。",
    replay: "再看一遍引导",
    next: "下一步",
    skip: "跳过",
    finish: "开始使用",
  },
);
