// The search history: at most ten trimmed queries, newest first, one per spelling ignoring case.
export const SEARCH_HISTORY_KEY = 'quillbeat-search-history';
export const SEARCH_HISTORY_LIMIT = 10;

export function readSearchHistory(storage) {
  try {
    const value = JSON.parse(storage.getItem(SEARCH_HISTORY_KEY) || '[]');
    if (!Array.isArray(value)) return [];
    return value.filter((q) => typeof q === 'string' && q.trim()).map((q) => q.trim()).slice(0, SEARCH_HISTORY_LIMIT);
  } catch {
    return [];
  }
}

export function writeSearchHistory(storage, list) {
  try {
    storage.setItem(SEARCH_HISTORY_KEY, JSON.stringify(list));
  } catch { /* a full storage keeps the history for this session only */ }
}

export function withHistoryEntry(list, query) {
  const q = String(query ?? '').trim();
  if (!q) return list.slice();
  const lower = q.toLowerCase();
  return [q, ...list.filter((entry) => entry.toLowerCase() !== lower)].slice(0, SEARCH_HISTORY_LIMIT);
}

export const SEARCH_MODES = ['song', 'netease', 'qq', 'podcast'];
export const normalizeSearchMode = (mode) => (SEARCH_MODES.includes(mode) ? mode : 'song');

export const SEARCH_PLACEHOLDERS = {
  podcast: '搜索播客、电台...', qq: '搜索 QQ 音乐...', netease: '搜索网易云音乐...', song: '搜索歌曲、歌手...',
};

// The requests of one song search, by mode.
export function searchRequests(mode, query) {
  const q = encodeURIComponent(query);
  const ne = (limit) => `/api/search?keywords=${q}&limit=${limit}`;
  const qq = `/api/qq/search?keywords=${q}&limit=12`;
  if (mode === 'netease') return { netease: ne(18), qq: null };
  if (mode === 'qq') return { netease: null, qq };
  return { netease: ne(14), qq };
}
