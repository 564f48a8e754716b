import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  radioList, formatFollows, formatEpisodeDuration, radioMetaLine, episodeMetaLine, collectionCard, collectionItemsAreEpisodes,
  collectionRadioMeta,
} from '../assets/library/podcast-rules.js';

test('follows round to thousands, episode lengths in whole seconds', () => {
  assert.deepEqual([formatFollows(12499), formatFollows(12500), formatFollows(0)], ['12k follows', '13k follows', '0k follows']);
  assert.deepEqual([formatEpisodeDuration(3725000), formatEpisodeDuration(59000), formatEpisodeDuration(59999)], ['1:02:05', '0:59', '0:59']);
});

test('radio lists come from "podcasts" or "radios"', () => {
  const a = [{ id: 1 }];
  const cases = [[{ podcasts: a }, a], [{ radios: a }, a], [{ podcasts: a, radios: [] }, a], [{ error: 'X', radios: [] }, []],
    [{ podcasts: 'x' }, []], [null, []]];
  for (const [reply, want] of cases) assert.deepEqual(radioList(reply), want, JSON.stringify(reply));
});

test('radio and episode lines', () => {
  const radios = [
    [{ djName: 'DJ', programCount: 40, subCount: 12500 }, 'Hot podcasts', 'DJ  ·  40 episodes  ·  13k follows'],
    [{ programCount: 0 }, 'Hot podcasts', '0 episodes'],
    [{}, 'Hot podcasts', 'Hot podcasts'],
    [{ subCount: 'many' }, '', 'NetEase Radio'],
    [{}, '', 'NetEase Radio'],
  ];
  for (const [radio, fallback, want] of radios) assert.equal(radioMetaLine(radio, fallback), want, JSON.stringify(radio));
  const episodes = [
    [{ artist: 'Host', duration: 3725000 }, { name: 'Radio', djName: 'Host' }, 'Radio  ·  1:02:05'],
    [{ artist: 'Radio', duration: 59000 }, { name: 'Radio', djName: 'DJ' }, 'Radio  ·  DJ  ·  0:59'],
    [{ artist: 'A', radioName: 'R', duration: 0 }, null, 'R'],
    [{ artist: 'A' }, {}, 'A'],
  ];
  for (const [ep, radio, want] of episodes) assert.equal(episodeMetaLine(ep, radio), want, JSON.stringify([ep, radio]));
});

test('"我的播客" cards: title or name, count, no dangling separator, a cover from the items', () => {
  assert.deepEqual(collectionCard({ key: 'k', title: '喜欢的声音', count: 3, sub: '声音', cover: 'https://c/1.jpg' }),
    { key: 'k', title: '喜欢的声音', cover: 'https://c/1.jpg', provider: 'netease', meta: '3 项 · 声音' });
  assert.deepEqual(collectionCard({ key: 'created', name: '我的播客', items: [{ cover: '' }, { cover: 'https://c/2.jpg' }] }),
    { key: 'created', title: '我的播客', cover: 'https://c/2.jpg', provider: 'netease', meta: '2 项' });
  assert.deepEqual(collectionCard(null), { key: '', title: '', cover: '', provider: 'netease', meta: '0 项' });
  assert.equal(collectionItemsAreEpisodes({ itemType: 'voice' }, [{ type: 'radio' }]), true);
  assert.equal(collectionItemsAreEpisodes({ itemType: 'radio' }, [{ type: 'podcast' }]), true);
  assert.equal(collectionItemsAreEpisodes({ itemType: 'radio' }, [{ id: 1 }]), false);
  assert.deepEqual([collectionRadioMeta({ djName: 'D', programCount: 5 }), collectionRadioMeta({ artist: 'A' }), collectionRadioMeta({})],
    ['D · 5 集', 'A', 'Podcast']);
});
