import { describe, expect, it } from "vitest";
import type { Folder } from "../types";
import { ancestorsOf, flattenTree, subtreeSize } from "./tree";

const folder = (
  id: string,
  parentId: string | null,
  takeCount = 0,
  folderCount = 0,
): Folder => ({
  id,
  parentId,
  name: id.toUpperCase(),
  position: 0,
  folderCount,
  takeCount,
  createdAt: "",
  updatedAt: "",
});

// A chain f0 ← f1 ← … ← f(n-1), f0 at the top.
const chain = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    folder(`f${i}`, i === 0 ? null : `f${i - 1}`),
  );

describe("walking up the tree", () => {
  it.each<[string, Folder[], string, string[]]>([
    ["a top-level category has none", [folder("a", null)], "a", []],
    [
      "a nested one, top first",
      [folder("a", null), folder("b", "a"), folder("c", "b")],
      "c",
      ["a", "b"],
    ],
    [
      "stops at a parent that is not loaded",
      [folder("b", "gone"), folder("c", "b")],
      "c",
      ["b"],
    ],
    [
      "stops at a loop back to itself",
      [folder("a", "c"), folder("b", "a"), folder("c", "b")],
      "c",
      ["a", "b"],
    ],
    [
      "stops at a loop above it",
      [folder("a", "b"), folder("b", "a"), folder("c", "b")],
      "c",
      ["a", "b"],
    ],
    ["an unknown id has none", [folder("a", null)], "x", []],
  ])("%s", (_, folders, id, expected) => {
    expect(ancestorsOf(folders, id).map((f) => f.id)).toEqual(expected);
  });

  it("stops after 64 steps", () => {
    const folders = chain(100);
    const ancestors = ancestorsOf(folders, "f99");
    expect(ancestors).toHaveLength(64);
    expect(ancestors[0].id).toBe("f35");
    expect(ancestors.at(-1)!.id).toBe("f98");
  });
});

describe("the tree for menus", () => {
  it("lists depth first, children in list order, and leaves out what hangs off a loop", () => {
    const folders = [
      folder("b", null),
      folder("a", null),
      folder("b2", "b"),
      folder("b1", "b"),
      folder("x", "y"),
      folder("y", "x"),
    ];
    expect(
      flattenTree(folders).map(({ folder, depth }) => `${folder.id}@${depth}`),
    ).toEqual(["b@0", "b2@1", "b1@1", "a@0"]);
  });

  it("goes no deeper than 64 levels", () => {
    expect(flattenTree(chain(80))).toHaveLength(64);
  });
});

describe("what a deletion takes with it", () => {
  it("counts takes and categories at every depth below", () => {
    const folders = [
      folder("root", null, 2, 2),
      folder("a", "root", 3, 1),
      folder("a1", "a", 4),
      folder("b", "root"),
      folder("other", null, 9),
    ];
    expect(subtreeSize(folders, folders[0])).toEqual({
      takes: 9,
      categories: 3,
    });
    expect(subtreeSize(folders, folders[3])).toEqual({
      takes: 0,
      categories: 0,
    });
  });

  it("trusts the direct count where the list lacks the children", () => {
    expect(subtreeSize([], folder("lonely", null, 1, 2))).toEqual({
      takes: 1,
      categories: 2,
    });
  });

  it("ends on a loop", () => {
    const folders = [folder("a", "b", 1, 1), folder("b", "a", 1, 1)];
    expect(subtreeSize(folders, folders[0])).toEqual({
      takes: 2,
      categories: 1,
    });
  });
});
