import { section } from "./section";

// Only what other views borrow so far: the hint bar signs with the brand and
// the full-text dialog names its Esc key with `close`. The palette's own
// texts join this section when the palette is built.
export const quick = section(
  { close: "Close", brand: "Quillowind" },
  { close: "关闭", brand: "澜笺" },
);
