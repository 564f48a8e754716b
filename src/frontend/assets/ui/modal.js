// Animated modal masks (GSAP when present, plain class switches otherwise).

function gsapLib() {
  return globalThis.gsap || null;
}

export function openGsapModal(mask) {
  if (!mask) return;
  mask.classList.add('show');
  const gsap = gsapLib();
  const panel = mask.querySelector('.modal');
  if (!gsap) {
    Object.assign(mask.style, { display: 'flex', visibility: 'visible', opacity: '1' });
    return;
  }
  gsap.killTweensOf(mask);
  if (panel) gsap.killTweensOf(panel);
  gsap.set(mask, { display: 'flex', visibility: 'visible' });
  gsap.fromTo(mask, { opacity: 0 }, { opacity: 1, duration: 0.38, ease: 'power2.out' });
  if (panel) {
    gsap.fromTo(panel, { opacity: 0, y: 26, scale: 0.965, filter: 'blur(12px)' },
      { opacity: 1, y: 0, scale: 1, filter: 'blur(0px)', duration: 0.68, ease: 'expo.out' });
  }
}

function clearInline(mask, panel) {
  mask.classList.remove('show');
  for (const prop of ['display', 'visibility', 'opacity']) mask.style.removeProperty(prop);
  if (panel) for (const prop of ['opacity', 'visibility', 'transform', 'filter']) panel.style.removeProperty(prop);
}

export function closeGsapModal(mask, afterClose) {
  const done = () => {
    if (typeof afterClose === 'function') afterClose();
  };
  if (!mask || !mask.classList.contains('show')) {
    done();
    return;
  }
  const gsap = gsapLib();
  const panel = mask.querySelector('.modal');
  if (!gsap) {
    clearInline(mask, panel);
    done();
    return;
  }
  gsap.killTweensOf(mask);
  if (panel) {
    gsap.killTweensOf(panel);
    gsap.to(panel, { opacity: 0, y: 18, scale: 0.976, filter: 'blur(8px)', duration: 0.28, ease: 'power2.in' });
  }
  gsap.to(mask, {
    opacity: 0,
    duration: 0.34,
    ease: 'power2.inOut',
    onComplete: () => {
      clearInline(mask, panel);
      done();
    },
  });
}

/** A click on the dim area (the mask itself, not its panel) closes the modal; bound once. */
export function bindBackdropClose(maskId, close) {
  const mask = document.getElementById(maskId);
  if (!mask || mask.dataset.backdropCloseBound === 'true') return;
  mask.dataset.backdropCloseBound = 'true';
  mask.addEventListener('click', (event) => {
    if (event.target === mask) close();
  });
}
