import { section } from "./section";

const percentSuffix = (percent: number | null) =>
  percent === null ? "" : ` ${percent}%`;

// The version row, the automatic-updates switch and the update notice.
export const update = section(
  {
    version: "Version",
    check: "Check for updates",
    checking: "Checking…",
    updating: "Updating…",
    upToDate: "You have the latest version.",
    development: "Development builds do not update.",
    available: (version: string) => `Version ${version} is available.`,
    readyShort: (version: string) => `${version} is ready. Restart to use it.`,
    downloading: (version: string, percent: number | null) =>
      `Downloading ${version}…${percentSuffix(percent)}`,
    // The whole package is in; its signature is checked before it is put in
    // place, so nothing is installed yet.
    verifying: "Verifying and installing…",
    updateAndRestart: "Update and restart",
    restartToUpdate: "Restart to update",
    ready: (version: string) => `Quillowind ${version} is ready. Restart to use it.`,
    restart: "Restart",
    auto: "Automatic updates",
    autoHint:
      "Downloads and installs new versions in the background. They take effect after a restart.",
  },
  {
    version: "版本",
    check: "检查更新",
    checking: "正在检查…",
    updating: "更新中…",
    upToDate: "已是最新版本",
    development: "开发版本不检查更新",
    available: (version: string) => `有新版本 ${version}`,
    readyShort: (version: string) => `${version} 已就绪，重启即可使用`,
    downloading: (version: string, percent: number | null) =>
      `正在下载 ${version}…${percentSuffix(percent)}`,
    verifying: "正在校验并安装…",
    updateAndRestart: "更新并重启",
    restartToUpdate: "重启以更新",
    ready: (version: string) => `澜笺 ${version} 已就绪，重启即可使用`,
    restart: "重启",
    auto: "自动更新",
    autoHint: "在后台自动下载并安装新版本，重启后生效",
  },
);
