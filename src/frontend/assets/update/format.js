// Byte, speed and progress texts of the update panel. DOM-free.

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

const num = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

export function formatUpdateBytes(value) {
  const n = num(value);
  if (n >= GIB) return `${(n / GIB).toFixed(2).replace(/\.00$/, '')} GB`;
  if (n >= MIB) return `${(n / MIB).toFixed(1).replace(/\.0$/, '')} MB`;
  if (n >= KIB) return `${Math.round(n / KIB)} KB`;
  return `${n} B`;
}

export function formatUpdateSpeed(value) {
  return num(value) > 0 ? `${formatUpdateBytes(value)}/s` : '';
}

export function updateErrorMessage(error, fallback) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return fallback;
}

/** "线路 2/3 · 镜像 · 1.5 MB / 3 MB · 512 KB/s · 约 3 秒" from the job fields of the state. */
export function updateProgressDetailText(state) {
  const parts = [];
  const attempt = num(state.attempt);
  const attempts = num(state.attempts);
  if (attempts > 1 && attempt > 0) parts.push(`线路 ${attempt}/${attempts}`);
  if (state.sourceLabel) parts.push(String(state.sourceLabel));
  const received = num(state.received);
  const total = num(state.total);
  if (total > 0) parts.push(`${formatUpdateBytes(received)} / ${formatUpdateBytes(total)}`);
  else if (received > 0) parts.push(`已下载 ${formatUpdateBytes(received)}`);
  const speed = formatUpdateSpeed(state.speedBps);
  if (speed) parts.push(speed);
  const eta = num(state.etaSeconds);
  if (eta > 0 && eta < 3600) parts.push(`约 ${Math.round(eta)} 秒`);
  return parts.join(' · ');
}
