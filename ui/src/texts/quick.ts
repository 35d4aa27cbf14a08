import { section } from "./section";

// Only what other views borrow so far: the hint bar signs with the brand,
// the full-text dialog names its Esc key with `close`, and the account menu
// names the palette and the shortcuts list. The palette's own
// texts join this section when the palette is built.
export const quick = section(
  { title: "Quick actions", shortcuts: "Keyboard shortcuts", close: "Close", brand: "Quillowind" },
  { title: "快捷操作", shortcuts: "快捷键一览", close: "关闭", brand: "澜笺" },
);
