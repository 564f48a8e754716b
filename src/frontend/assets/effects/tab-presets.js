// The effects panel's presets tab: the preset cards and the presets' sub-panels (both from the preset
// registry) and the user archives. Service and file texts reach the DOM as text.
import { PRESET_CARDS, PRESET_PANELS, applySnapshot, subPanelAnchor } from './panel-model.mjs';
import { loadArchives, saveArchives, snapshotOfRecord, normalizeArchiveName, savedTimeText, archiveFileName,
  archiveFileText, parseArchiveFile } from './archives.mjs';

const ARCHIVE_SAVE_FAILED = '用户存档保存失败，本地存储空间可能不足';

/**
 * ctx: {doc, win, settings, storage, rows, toast, now, stage(), system(), save(), changed(field),
 * afterBulkChange() (an archive applied: the panel and the stage catch up), setCameraMode?(mode)}
 */
export function createPresetsTab(ctx) {
  const { doc, win, settings, rows, toast, now, stage, system } = ctx;
  const { el } = rows;
  const state = { archives: loadArchives(ctx.storage, now()), renaming: -1, protectUntil: 0 };
  // What a preset's sub-panel works with.
  const ui = { el, doc, settings, save: ctx.save, toast, slidersOf: rows.slidersOf, effects: () => system()?.effects ?? null };

  const subPanelOf = (kind) => doc.getElementById(`${kind}-settings`);

  function buildSubPanels() {
    const presetsSection = doc.getElementById('preset-grid')?.closest('.fx-section');
    for (const { panel } of PRESET_PANELS) {
      let sub = subPanelOf(panel.kind);
      if (!sub) {
        sub = el('section', { class: 'fx-section', id: `${panel.kind}-settings` });
        presetsSection?.after(sub);
      }
      sub.replaceChildren(...panel.rows(ui));
      sub.classList.add('fx-subpanel');
    }
  }

  function buildPresetGrid() {
    const grid = doc.getElementById('preset-grid');
    grid.replaceChildren();
    for (const p of PRESET_CARDS) {
      const card = el('div', { class: 'preset-card', role: 'button', tabindex: '0', dataset: { preset: String(p.id), action: 'setPreset', index: String(p.id) } }, [
        el('span', { class: 'pc-icon', 'aria-hidden': 'true', text: String(p.id) }),
        el('span', { class: 'pc-name', text: p.label }),
        el('span', { class: 'pc-desc', text: p.description }),
      ]);
      if (p.panel) {
        const { kind, configLabel } = p.panel;
        const button = el('button', { type: 'button', class: 'preset-config-btn', title: configLabel, 'aria-expanded': 'false',
          'aria-label': configLabel, dataset: { config: kind }, text: '⚙' });
        button.addEventListener('click', (e) => { e.stopPropagation(); toggleSubPanel(kind); });
        card.appendChild(button);
      }
      grid.appendChild(card);
    }
    placeSubPanels();
  }

  // A sub-panel opens below the row of its preset's card; in a shared row the panels keep card order.
  function placeSubPanels() {
    const grid = doc.getElementById('preset-grid');
    const cards = [...grid.querySelectorAll('.preset-card')];
    const perRow = win.innerWidth <= 520 ? 1 : 2;
    for (const p of PRESET_PANELS) {
      const sub = subPanelOf(p.panel.kind);
      if (!sub) continue;
      const index = cards.findIndex((c) => c.dataset.preset === String(p.id));
      cards[subPanelAnchor(index, perRow, cards.length)].after(sub);
    }
  }

  function toggleSubPanel(kind) {
    const sub = subPanelOf(kind);
    const panel = PRESET_PANELS.find((p) => p.panel.kind === kind)?.panel;
    if (!sub || !panel) return;
    const open = !sub.classList.contains('open');
    sub.classList.toggle('open', open);
    const button = doc.querySelector(`.preset-config-btn[data-config="${kind}"]`);
    button?.classList.toggle('active', open);
    button?.setAttribute('aria-expanded', open ? 'true' : 'false');
    state.protectUntil = now() + panel.protectMs;
    if (panel.toggleToasts) toast(panel.toggleToasts[open ? 0 : 1]);
    if (open) sub.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }

  function syncCards() {
    const preset = stage()?.preset ?? settings.preset;
    for (const card of doc.querySelectorAll('#preset-grid .preset-card')) card.classList.toggle('active', card.dataset.preset === String(preset));
  }
  function syncSubPanels() { for (const { panel } of PRESET_PANELS) panel.sync?.(ui); }
  // The effects actions the presets' sub-panels show their fields through.
  function refreshLayers() { for (const { panel } of PRESET_PANELS) if (panel.refresh) system()?.effects?.[panel.refresh]?.(); }

  // An event a preset's sub-panel handles: true when one did.
  const handled = (hook, target) => PRESET_PANELS.some(({ panel }) => panel[hook]?.(target, ui) === true);

  /** A sub-panel's action (registered by name for the page's action delegation). */
  function presetAction(name, ...args) {
    for (const { panel } of PRESET_PANELS) if (panel.actions?.[name]) return panel.actions[name](ui, ...args);
    return undefined;
  }

  // ---- archives
  function storeArchives() {
    if (!saveArchives(ctx.storage, state.archives)) toast(ARCHIVE_SAVE_FAILED);
  }

  function renderArchives() {
    const grid = doc.getElementById('user-archive-grid');
    if (!grid) return;
    const t = now();
    const slots = state.archives.map((a, i) => {
      const has = !!a.snapshot;
      const renaming = state.renaming === i;
      const nameNode = renaming
        ? el('input', { type: 'text', class: 'user-archive-input', id: `user-archive-input-${i}`, maxlength: '28',
          dataset: { keydownAction: 'handleUserFxArchiveRenameKey', index: String(i) } })
        : el('div', { class: 'user-archive-name', text: a.name });
      if (renaming) nameNode.value = a.name;
      const button = (label, action, disabled) => el('button', { type: 'button', class: 'glass-btn', disabled: !!disabled,
        dataset: { action, index: String(i) }, text: label });
      const buttons = renaming
        ? [button('确定', 'commitUserFxArchiveRename'), el('button', { type: 'button', class: 'glass-btn', dataset: { action: 'cancelUserFxArchiveRename' }, text: '取消' })]
        : [button('应用', 'applyUserFxArchive', !has), button('保存', 'saveUserFxArchive'), button('命名', 'renameUserFxArchive'),
          button('导出', 'exportUserFxArchive', !has), button('删除', 'removeUserFxArchive')];
      return el('div', { class: `user-archive-slot${has ? ' has-save' : ''}`, dataset: { index: String(i) } }, [
        nameNode,
        el('div', { class: 'user-archive-meta', text: has ? savedTimeText(a.savedAt, t) : '空白存档，点击保存写入当前视觉' }),
        el('div', { class: 'user-archive-actions' }, buttons),
      ]);
    });
    grid.replaceChildren(
      el('div', { class: 'user-archive-toolbar' }, [
        el('div', { class: 'user-archive-note', text: '空白新建，保存当前视觉参数；支持拖拽 JSON 导入，也可以导出为文件备份。' }),
        el('button', { type: 'button', class: 'glass-btn', dataset: { action: 'createUserFxArchive' }, text: '新建' }),
        el('button', { type: 'button', class: 'glass-btn', dataset: { action: 'importUserFxArchiveFromDialog' }, text: '导入' }),
      ]),
      ...slots,
      el('button', { type: 'button', class: 'user-archive-slot user-archive-new', dataset: { action: 'createUserFxArchive' } }, [
        el('span', { text: '＋ 新建空白存档' }), el('span', { class: 'user-archive-meta', text: '可继续创建，不限制 4 个' })]),
    );
    if (state.renaming >= 0) {
      const input = doc.getElementById(`user-archive-input-${state.renaming}`);
      input?.focus();
      input?.select();
    }
  }

  const archiveAt = (i) => (Number.isInteger(i) && i >= 0 && i < state.archives.length ? state.archives[i] : null);
  const stored = (text) => { storeArchives(); renderArchives(); if (text) toast(text); };

  const archives = {
    create() {
      const t = now();
      state.archives.push({ name: normalizeArchiveName('', state.archives.length), createdAt: t, savedAt: 0, snapshot: null });
      state.renaming = state.archives.length - 1;
      stored('已新建空白用户存档');
    },
    save(i) {
      const a = archiveAt(i);
      if (!a) return;
      const t = now();
      a.snapshot = snapshotOfRecord({ ...settings, preset: stage()?.preset ?? settings.preset });
      a.savedAt = t;
      a.createdAt = a.createdAt || t;
      a.name = normalizeArchiveName(a.name, i);
      stored(`已保存到 ${a.name}`);
    },
    apply(i) {
      const a = archiveAt(i);
      if (!a) return;
      if (!a.snapshot) { toast('这个用户存档还是空白'); return; }
      const preset = applySnapshot(settings, a.snapshot);
      const s = stage();
      s?.setPreset?.(preset, { silent: true, noSave: true });
      s?.setCoverResolution?.(settings.coverResolution, { noSave: true });
      system()?.background?.refreshBackground?.();
      ctx.setCameraMode?.('off');
      system()?.cover?.aiDepthChanged?.();
      system()?.effects?.applySkullTint();
      ctx.afterBulkChange();
      s?.applyRenderSize?.();
      ctx.changed('archive');
      ctx.save();
      toast(`已应用 ${a.name}`);
    },
    rename(i) {
      if (!archiveAt(i)) return;
      state.renaming = i;
      renderArchives();
    },
    commitRename(i) {
      const a = archiveAt(i);
      if (!a) return;
      const input = doc.getElementById(`user-archive-input-${i}`);
      a.name = normalizeArchiveName(input ? input.value : a.name, i);
      a.createdAt = a.createdAt || now();
      state.renaming = -1;
      stored(`已命名为 ${a.name}`);
    },
    cancelRename() {
      state.renaming = -1;
      renderArchives();
    },
    renameKey(event, target) {
      const i = Number(target?.dataset?.index);
      if (event.key === 'Enter') { event.preventDefault(); archives.commitRename(i); }
      else if (event.key === 'Escape') { event.preventDefault(); archives.cancelRename(); }
    },
    remove(i) {
      if (!archiveAt(i)) return;
      state.archives.splice(i, 1);
      if (state.renaming === i) state.renaming = -1;
      stored('已删除用户存档');
    },
    exportFile(i) {
      const a = archiveAt(i);
      if (!a) return;
      if (!a.snapshot) { toast('空白存档不能导出'); return; }
      const blob = new Blob([archiveFileText(a, now())], { type: 'application/json;charset=utf-8' });
      const url = URL.createObjectURL(blob);
      const link = el('a', { href: url, download: archiveFileName(a.name) });
      link.style.display = 'none';
      doc.body.appendChild(link);
      link.click();
      link.remove();
      win.setTimeout(() => URL.revokeObjectURL(url), 1000);
    },
    importFromDialog() {
      const input = el('input', { type: 'file', accept: '.json,application/json' });
      input.style.display = 'none';
      input.addEventListener('change', () => { importFiles([...(input.files || [])]); input.remove(); }, { once: true });
      doc.body.appendChild(input);
      input.click();
    },
  };

  async function importFiles(files) {
    for (const file of files) {
      let text = null;
      // A file far above the limit is refused before it is read.
      if (/\.json$/i.test(file.name) && file.size <= 2 * 1024 * 1024) {
        try { text = await file.text(); } catch { toast('导入失败'); continue; }
      }
      const result = parseArchiveFile({ name: file.name, size: file.size }, text ?? '', state.archives.length, now());
      if (result.error) { toast(result.error); continue; }
      state.archives.push(result.archive);
      stored(`已导入 ${result.archive.name}`);
    }
  }

  // JSON files dropped on the archives import them.
  function bindArchiveDrop(opts) {
    const grid = doc.getElementById('user-archive-grid');
    grid.addEventListener('dragover', (e) => {
      if (![...(e.dataTransfer?.types || [])].includes('Files')) return;
      e.preventDefault();
      grid.classList.add('dragover');
    }, opts);
    grid.addEventListener('dragleave', () => grid.classList.remove('dragover'), opts);
    grid.addEventListener('drop', (e) => {
      e.preventDefault();
      grid.classList.remove('dragover');
      importFiles([...(e.dataTransfer?.files || [])]);
    }, opts);
  }

  /** Builds the cards, the sub-panels and the tab's section labels; answers the tab's first section. */
  function build() {
    buildSubPanels();
    buildPresetGrid();
    const archiveSection = doc.getElementById('user-archive-grid')?.closest('.fx-section');
    if (archiveSection) {
      archiveSection.dataset.tab = 'presets';
      archiveSection.querySelector('.fx-sub')?.replaceWith(rows.label('用户存档'));
    }
    const presetsSection = doc.getElementById('preset-grid')?.closest('.fx-section');
    presetsSection?.querySelector('.fx-sub')?.replaceWith(rows.label('预设与存档'));
    if (presetsSection) presetsSection.dataset.tab = 'presets';
    return presetsSection;
  }

  return {
    state, build, placeSubPanels, syncCards, syncSubPanels, refreshLayers, presetAction, renderArchives, bindArchiveDrop,
    archives, importFiles,
    input: (t) => handled('input', t),
    change: (t) => handled('change', t),
    click: (t) => handled('click', t),
  };
}
