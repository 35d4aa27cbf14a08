// The automatic-updates row and the version row below it. They share what a
// check answered: a development build is only known from a check, and from
// then on the switch above shows that such a build never updates.
import { useState } from "react";
import { AutoUpdateRow } from "./AutoUpdateRow";
import { VersionRow } from "./VersionRow";

export function UpdateRows() {
  const [development, setDevelopment] = useState(false);
  return (
    <>
      <AutoUpdateRow development={development} />
      <VersionRow onDevelopment={() => setDevelopment(true)} />
    </>
  );
}
