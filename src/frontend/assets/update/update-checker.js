// The update checker (loaded lazily). Its events are bound by the update issue's code.

let bound = false;

export function bindUpdateEvents() {
  if (bound) return;
  bound = true;
}
