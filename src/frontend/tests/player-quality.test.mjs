import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeQuality, effectiveQuality, songUrlRequest, bitrateText, qualityText, grantedQualityNotice,
  qqRetryPlan, restrictionNotice, trialBanner, qualityControlState, failureCause,
} from '../assets/player/quality.js';

test('quality names and aliases normalise; anything else is hires', () => {
  const cases = [['jymaster', 'jymaster'], ['SVIP', 'jymaster'], ['Master', 'jymaster'], ['hi-res', 'hires'],
    ['HIGHEST', 'hires'], ['flac', 'lossless'], ['320K', 'exhigh'], ['hq', 'exhigh'], ['normal', 'standard'],
    ['std', 'standard'], ['', 'hires'], [undefined, 'hires'], ['lossless ', 'hires'], ['128k', 'hires']];
  for (const [input, want] of cases) assert.equal(normalizeQuality(input), want, String(input));
});

test('effective quality: NetEase master needs SVIP, the QQ cap holds the top three', () => {
  const cases = [
    ['netease', undefined, { preference: 'jymaster' }, 'hires'],
    ['netease', undefined, { preference: 'jymaster', neteaseLevel: 'vip' }, 'hires'],
    ['netease', undefined, { preference: 'jymaster', neteaseLevel: 'svip' }, 'jymaster'],
    ['netease', 'flac', { preference: 'jymaster' }, 'lossless'],
    ['qq', undefined, { preference: 'hires', qqCap: 'exhigh' }, 'exhigh'],
    ['qq', 'lossless', { preference: 'standard', qqCap: 'exhigh' }, 'exhigh'],
    ['qq', 'standard', { qqCap: 'exhigh' }, 'standard'],
    ['qq', undefined, { preference: 'jymaster' }, 'jymaster'],
    ['kugou', undefined, { preference: 'jymaster', qqCap: 'standard' }, 'jymaster'],
    ['netease', undefined, {}, 'hires'],
  ];
  for (const [service, override, state, want] of cases) {
    assert.equal(effectiveQuality(service, override, state), want, `${service} ${override} ${JSON.stringify(state)}`);
  }
});

test('song-URL request addresses per service, values encoded', () => {
  const cases = [
    [{ source: 'qq', mid: 'a&b', mediaMid: 'm' }, 'qq', 'hires', '/api/qq/song/url?mid=a%26b&mediaMid=m&quality=hires'],
    [{ source: 'qq', id: 5, media_mid: 'x' }, 'qq', 'exhigh', '/api/qq/song/url?mid=5&mediaMid=x&quality=exhigh'],
    [{ source: 'qq' }, 'qq', 'standard', '/api/qq/song/url?mid=&mediaMid=&quality=standard'],
    [{ source: 'kugou', hash: 'H1', album_audio_id: 7, albumId: 3, qualityHashes: { lossless: 'H2' } }, 'kugou',
      'lossless',
      `/api/kugou/song/url?hash=H1&albumAudioId=7&albumId=3&qualityHashes=${encodeURIComponent('{"lossless":"H2"}')}&quality=lossless`],
    [{ source: 'kugou', id: 'H9' }, 'kugou', 'hires', '/api/kugou/song/url?hash=H9&albumAudioId=&albumId=&qualityHashes=%7B%7D&quality=hires'],
    [{ id: 186016 }, 'netease', 'hires', '/api/song/url?id=186016&quality=hires'],
  ];
  for (const [record, service, quality, want] of cases) assert.equal(songUrlRequest(record, service, quality), want);
});

test('bitrate and quality texts', () => {
  const cases = [[0, ''], [undefined, ''], [320000, '320 kbps'], [128499, '128 kbps'], [999999, '1000 kbps'],
    [1411200, '1.41 Mbps'], [1000000, '1 Mbps'], [1500000, '1.50 Mbps'], [2000000, '2 Mbps'], [4608000, '4.6 Mbps']];
  for (const [br, want] of cases) assert.equal(bitrateText(br), want, String(br));
  assert.equal(qualityText({ level: 'exhigh', br: 320000 }), '极高 · 320 kbps');
  assert.equal(qualityText({ quality: 'lossless' }), '无损');
  assert.equal(qualityText({}, 'standard'), '标准');
});

test('notices for a granted quality: NetEase downgrade, else a switch', () => {
  assert.deepEqual(grantedQualityNotice('netease', 'lossless', { level: 'exhigh', br: 320000 }),
    { title: '网易云音质自动降级', body: '请求 无损，实际播放 极高 · 320 kbps。' });
  assert.equal(grantedQualityNotice('netease', 'hires', {}), null);
  assert.equal(grantedQualityNotice('netease', 'jymaster', { level: 'jymaster' }), null);
  assert.equal(grantedQualityNotice('qq', 'hires', { level: 'standard' }), null);
  assert.deepEqual(grantedQualityNotice('qq', 'hires', { level: 'standard' }, { qualitySwitch: true }),
    { title: '音质已切换', body: '实际播放: 标准。' });
});

test('QQ retry: order of candidates, tried qualities, and when the cap is set', () => {
  const cases = [
    // tried, requested, level, candidate, cap
    [[], 'hires', undefined, 'exhigh', 'exhigh'],
    [[], 'hires', 'lossless', 'exhigh', 'exhigh'],
    [[], 'jymaster', 'standard', 'exhigh', null],
    [['hires'], 'exhigh', 'exhigh', 'standard', null],
    [['hires', 'exhigh'], 'standard', 'standard', null, null],
    [[], 'standard', 'standard', null, null],
    [[], 'standard', 'hires', 'exhigh', 'exhigh'],
    [[], 'exhigh', 'master', 'standard', null],
  ];
  for (const [tried, requested, level, candidate, cap] of cases) {
    const plan = qqRetryPlan({ tried, requested, level });
    assert.equal(plan.candidate, candidate, `${requested}/${level}`);
    assert.equal(plan.cap, cap, `${requested}/${level} cap`);
  }
  assert.deepEqual(qqRetryPlan({ tried: ['x'], requested: 'hires' }).tried, ['x', 'hires']);
  assert.deepEqual(qqRetryPlan({ requested: 'lossless', level: 'exhigh' }).tried, ['lossless', 'exhigh']);
  assert.equal(qqRetryPlan({ preference: 'lossless' }).candidate, 'exhigh');
});

test('restriction texts by reason, message first', () => {
  const ne = { id: 1 };
  const cases = [
    [ne, { reason: 'login_required' }, '网易云需要登录后再尝试播放 · 正在打开登录', true],
    [{ source: 'qq' }, { restriction: { category: 'vip_required' } }, 'QQ 音乐歌曲需要会员权限', false],
    [{ source: 'kugou' }, { reason: 'paid_required' }, '酷狗音乐歌曲需要购买或更高权限', false],
    [ne, { reason: 'trial_only' }, '网易云仅返回试听片段', false],
    [ne, { reason: 'copyright_unavailable' }, '网易云版权暂不可播 · 可以试试另一个平台版本', false],
    [ne, { reason: 'url_unavailable' }, '网易云没有返回可播放地址 · 可以试试另一个平台版本', false],
    [ne, { error: 'boom' }, '网易云没有返回可播放地址', false],
    [ne, { reason: 'login_required', message: '请先登录' }, '请先登录 · 正在打开登录', true],
    [ne, { restriction: { category: 'vip_required', message: '会员专享' } }, '会员专享', false],
  ];
  for (const [record, reply, text, openLogin] of cases) {
    assert.deepEqual(restrictionNotice(record, reply), { text, openLogin });
  }
});

test('why a start failed: a failed service request is not called a restriction', () => {
  const cases = [
    [{ id: 1 }, { error: 'upstream down', url: null }, '网易云服务暂时不可用'],
    [{ source: 'qq' }, { error: 'x', reason: 'vip_required' }, 'QQ 音乐歌曲需要会员权限'],
    [{ source: 'kugou' }, { url: '' }, '酷狗音乐没有返回可播放地址'],
    [{ id: 1 }, null, '网易云没有返回可播放地址'],
  ];
  for (const [record, reply, want] of cases) assert.equal(failureCause(record, reply), want);
});

test('trial banner texts', () => {
  const cases = [
    [{ trial: false }, null],
    [{ trial: true }, { text: '当前未登录 · 仅播放试听片段', showLogin: true }],
    [{ trial: true, loggedIn: true, vipLevel: 'svip' }, { text: '此歌曲需要单曲、专辑购买或更高权限', showLogin: false }],
    [{ trial: true, loggedIn: true, vipLevel: 'vip' }, { text: '此歌曲需要 SVIP 或购买 · 当前仅播放试听片段', showLogin: false }],
    [{ trial: true, loggedIn: true }, { text: '此歌曲需 VIP · 当前仅播放试听片段', showLogin: false }],
  ];
  for (const [reply, want] of cases) assert.deepEqual(trialBanner(reply), want);
});

test('quality control: master shows as hires and is locked without NetEase SVIP', () => {
  const locked = qualityControlState('jymaster', 'vip');
  assert.equal(locked.shown, 'hires');
  assert.equal(locked.label, '臻音');
  assert.equal(locked.title, '音质: 高清臻音 · 超清母带需网易云 SVIP');
  assert.deepEqual(locked.options[0], { name: 'jymaster', active: false, locked: true, title: '需要网易云 SVIP 账号' });
  assert.equal(locked.options.find((o) => o.active).name, 'hires');
  const svip = qualityControlState('jymaster', 'svip');
  assert.equal(svip.label, '母带');
  assert.deepEqual(svip.options[0], { name: 'jymaster', active: true, locked: false, title: '超清母带' });
  assert.equal(qualityControlState('sq').title, '音质: 无损');
});
