// A day's dictations as small bars, scaled by the longest bar of the month so
// days compare at a glance.
export interface DayBarsProps {
  values: readonly number[];
  /** The longest bar of any day of the shown month, at least 1. */
  longest: number;
}

const WIDTH = 100;
const HEIGHT = 34;
const GAP = 2;

export function barGeometry(values: readonly number[], longest: number) {
  const count = values.length;
  const width = Math.min(4.5, (WIDTH - GAP * (count - 1)) / count);
  const left = (WIDTH - (count * width + (count - 1) * GAP)) / 2;
  return values.map((value, i) => {
    const height = Math.max(4, Math.sqrt(value / longest) * HEIGHT);
    return {
      x: left + i * (width + GAP),
      y: (HEIGHT - height) / 2,
      width,
      height,
    };
  });
}

export function DayBars({ values, longest }: DayBarsProps) {
  return (
    <svg
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      preserveAspectRatio="none"
      className="block h-[34px] w-full"
      aria-hidden="true"
      data-part="bars"
    >
      {barGeometry(values, longest).map((bar, i) => (
        <rect
          key={i}
          x={bar.x}
          y={bar.y}
          width={bar.width}
          height={bar.height}
          rx={bar.width / 2}
          fill="currentColor"
        />
      ))}
    </svg>
  );
}
