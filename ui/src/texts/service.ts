import { section } from "./section";

// The speech-recognition service: the settings row and its dialog.
export const service = section(
  {
    advanced: "Advanced",
    byok: "Speech recognition",
    choose: "Choose a service",
    builtIn: "Built-in (default)",
    endpoint: "Endpoint",
    endpointHint: "The base URL, up to and including the version.",
    apiKey: "API key",
    apiKeyOptional: "Leave empty if the server does not ask for one.",
    getKey: "Get a key",
    pasteKey: "Paste your key",
    model: "Model",
    modelHint: "Any model the service offers, by its exact id.",
    check: "Check connection",
  },
  {
    advanced: "高级",
    byok: "语音识别服务",
    choose: "选择服务",
    builtIn: "内置（默认）",
    endpoint: "接口地址",
    endpointHint: "基础 URL，需包含版本号",
    apiKey: "API 密钥",
    apiKeyOptional: "服务无需密钥时可留空",
    getKey: "获取密钥",
    pasteKey: "粘贴密钥",
    model: "模型",
    modelHint: "填写服务提供的模型 ID，需完全一致",
    check: "测试连接",
  },
);
