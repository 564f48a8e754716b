// Binds the dispatcher to every action element of the document, present and future.

import { dispatchDataAction, dispatchKeydownAction } from './actions.js';
import { quillbeatEventOptions, quillbeatLifecycleSignal } from './lifecycle.js';

const SELECTOR = '[data-action], [data-keydown-action], [data-fade-on-error]';

function bindElement(el) {
  const data = el.dataset;
  if (el.hasAttribute('data-action') && data.clickActionBound !== 'true') {
    data.clickActionBound = 'true';
    el.addEventListener('click', (event) => dispatchDataAction(event, el), quillbeatEventOptions());
  }
  if (el.hasAttribute('data-keydown-action') && data.keyActionBound !== 'true') {
    data.keyActionBound = 'true';
    el.addEventListener('keydown', (event) => dispatchKeydownAction(event, el), quillbeatEventOptions());
  }
  if (el.hasAttribute('data-fade-on-error') && data.errorActionBound !== 'true') {
    data.errorActionBound = 'true';
    el.addEventListener('error', () => {
      el.style.opacity = el.getAttribute('data-fade-on-error') || '0';
    }, quillbeatEventOptions());
  }
}

function bindTree(node) {
  if (node.nodeType !== 1) return;
  if (node.matches(SELECTOR)) bindElement(node);
  for (const el of node.querySelectorAll(SELECTOR)) bindElement(el);
}

export function bindDataActions(doc = document) {
  bindTree(doc.documentElement);
  const observer = new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) bindTree(node);
  });
  observer.observe(doc.body, { childList: true, subtree: true });
  quillbeatLifecycleSignal().addEventListener('abort', () => observer.disconnect(), { once: true });
  return observer;
}
