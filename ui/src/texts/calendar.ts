import { section } from "./section";

// The usage calendar. The history page's view switch names its two views from
// here; the calendar's own texts join them when the calendar is built.
export const calendar = section(
  {
    list: "List",
    calendar: "Calendar",
  },
  {
    list: "列表",
    calendar: "日历",
  },
);
