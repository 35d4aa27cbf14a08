import { section } from "./section";

// Only what other views borrow so far: the start page's keyboard button is
// named after the shortcuts dialog. The dialog's own texts join this section
// when the dialog is built.
export const shortcuts = section(
  { title: "Keyboard shortcuts" },
  { title: "快捷键" },
);
