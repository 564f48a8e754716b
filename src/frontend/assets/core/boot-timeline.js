// The boot timeline: phase records in ms since navigation start, a performance mark per phase
// and a debug line for the first 16 phases.

const LOGGED_PHASES = 16;

export function createBootTimeline({ now, mark = () => {}, log = () => {} }) {
  const records = [];
  return {
    records,
    mark(phase) {
      const record = { phase, time: Math.round(now()) };
      records.push(record);
      try {
        mark(`quillbeat:${phase}`);
      } catch {
        // a mark that the browser refuses is not worth a failed boot
      }
      if (records.length <= LOGGED_PHASES) log('[QuillbeatPerf]', phase, record.time);
      return record;
    },
    has(phase) {
      return records.some((r) => r.phase === phase);
    },
  };
}
