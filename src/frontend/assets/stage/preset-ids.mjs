// The stage presets' ids, as stored in the visual settings. Named here so code says which preset
// it means instead of a bare number. DOM-free, imports nothing.
export const PRESET = Object.freeze({
  COVER_FIELD: 0,
  TUNNEL: 1,
  PLANET: 2,
  VOID: 3,
  VINYL: 4,
  GALAXY: 5,
  SKULL: 6,
  HEXAGRAM: 7,
  PARTICLE_CLOCK: 8,
  STROBE: 9,
  TOPOGRAPHY: 10,
});
