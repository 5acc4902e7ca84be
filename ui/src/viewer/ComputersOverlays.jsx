// What floats above each page of the main window for the computers: the palette (Ctrl+K), the
// computer details and the add/edit dialog.
import { useEffect, useSyncExternalStore } from "react";
import { useBookLists } from "./computersData.js";
import { useComputerActions } from "./computerActions.js";
import { closeEdit, computersUi, setPalette } from "./computersUi.js";
import { CommandPalette } from "./CommandPalette.jsx";
import { ComputerDetails } from "./ComputerDetails.jsx";
import { ComputerDialog } from "./ComputerDialog.jsx";

export function ComputersOverlays() {
  const ui = useSyncExternalStore(computersUi.subscribe, computersUi.get);
  const lists = useBookLists();
  const actions = useComputerActions({ setComputers: lists.setComputers, load: lists.load, groups: lists.groups });
  useEffect(() => {
    const onKey = (e) => {
      if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        setPalette(!computersUi.get().palette);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const computers = lists.computers ?? [];
  return (
    <>
      <CommandPalette open={ui.palette} computers={computers} actions={actions} />
      <ComputerDetails id={ui.details} computers={computers} groups={lists.groups} recents={lists.recents} actions={actions} />
      <ComputerDialog open={Boolean(ui.edit)} computer={ui.edit?.computer ?? null} groupId={ui.edit?.groupId ?? null}
        preset={ui.edit?.preset ?? null}
        groups={lists.groups} onDismiss={closeEdit} />
    </>
  );
}
