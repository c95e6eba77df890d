// Live characters: sprite sheets on the bird mark, the tray's bird, the start-up bird and agents' portraits.
// Only CSS variables are set here; the style sheet decides when a sheet moves.

function cssUrl(direccion) {
  return 'url("' + String(direccion).replace(/["\\\n\r]/g, (c) => encodeURIComponent(c)) + '")';
}

export function vestir(el, { src, fotogramas, fps, px, reposo } = {}) {
  const n = Number(fotogramas);
  if (!el || !src || !Number.isFinite(n) || n < 1) return false;
  const doc = el.ownerDocument;
  // An address inside a variable would resolve against the style sheet, so it goes in absolute.
  let absoluta = String(src);
  try {
    absoluta = new URL(String(src), doc?.baseURI).href;
  } catch {
    // keep it as given
  }
  const velocidad = Number(fps) > 0 ? Number(fps) : 12;
  el.classList.add('vivo');
  el.style.setProperty('--vivo-src', cssUrl(absoluta));
  el.style.setProperty('--vivo-n', String(n));
  el.style.setProperty('--vivo-pasos', `steps(${Math.max(1, n - 1)})`);
  el.style.setProperty('--vivo-dur', (n / velocidad).toFixed(3) + 's');
  if (px !== undefined && px !== null) el.setAttribute('data-vivo-px', String(px));
  const r = Number(reposo);
  if (Number.isFinite(r) && r > 0 && r <= 1) {
    el.style.setProperty('--vivo-caja', Math.round(110 / r) + 'px');
    el.setAttribute('data-reposo', String(r));
  }
  return true;
}

function junto(direccion, nombre) {
  return String(direccion).replace(/[^/]*$/, nombre);
}

export function createVivo({
  doc = globalThis.document,
  transport = null,
  base = './vivo/',
  fetchImpl = globalThis.fetch?.bind(globalThis),
  timers = globalThis,
  random = Math.random,
} = {}) {
  let ave = null;
  let arranque = null;
  const hojas = new Map(); // portrait address -> sheet, or null while fetching or after a failure
  let observador = null;

  async function hojaPropia(nombre) {
    try {
      const r = await fetchImpl(base + nombre + '.json');
      if (!r || !r.ok) return null;
      const d = await r.json();
      if (!d || !(Number(d.fotogramas) > 0)) return null;
      const src = base + nombre + '.webp';
      // Dressed only once decoded: until then the still logo shows, never an empty box.
      const Img = doc.defaultView?.Image;
      if (typeof Img === 'function') {
        const im = new Img();
        im.src = src;
        if (typeof im.decode === 'function') await im.decode();
      }
      return { ...d, src };
    } catch {
      return null;
    }
  }

  const vestido = (el) => el.classList.contains('vivo');

  function vestirAve(el) {
    return !!ave && !vestido(el) && vestir(el, ave);
  }

  function vestirArranque(el) {
    return !!arranque && !vestido(el) && vestir(el, arranque);
  }

  function vestirRetrato(el) {
    if (!el || vestido(el)) return false;
    const dir = el.getAttribute('data-avatar');
    if (!dir) return false;
    const h = hojas.get(dir);
    if (h) return vestir(el, h);
    hojaDe(dir);
    return false;
  }

  function hojaDe(direccion) {
    const dir = String(direccion ?? '');
    if (!dir.endsWith('avatar.webp') || !transport) return null;
    if (hojas.has(dir)) return hojas.get(dir);
    hojas.set(dir, null); // reserved: a second call answers nothing instead of waiting
    (async () => {
      try {
        const json = junto(dir, 'vivo.json');
        const absoluta = /^[a-z][a-z0-9+.-]*:/i.test(json) ? json : String(transport.base()) + (json.startsWith('/') ? '' : '/') + json;
        const r = await fetchImpl(absoluta);
        if (!r || !r.ok) return;
        const d = await r.json();
        if (!d || !(Number(d.fotogramas) > 0)) return;
        const src = await transport.imagenComoDato(junto(dir, 'vivo.webp'));
        if (typeof src !== 'string' || !src.startsWith('data:image/')) return;
        hojas.set(dir, { ...d, src });
        for (const el of Array.from(doc.querySelectorAll('.mono.mono-cara[data-avatar]'))) {
          if (el.getAttribute('data-avatar') === dir && el.isConnected) vestirRetrato(el);
        }
      } catch {
        // the still portrait stays for the life of the window
      }
    })();
    return null;
  }

  function repasar(root = doc) {
    if (!root || typeof root.querySelectorAll !== 'function') return;
    const todos = (sel) => {
      const lista = Array.from(root.querySelectorAll(sel));
      if (typeof root.matches === 'function' && root.matches(sel)) lista.unshift(root);
      return lista;
    };
    todos('.brand-mark, .tray-logo').forEach(vestirAve);
    todos('.vuelo-ave').forEach(vestirArranque);
    todos('.mono.mono-cara[data-avatar]').forEach(vestirRetrato);
  }

  function saludar() {
    if (!doc.hidden) {
      // A mark inside a hidden screen (the login's, once signed in) would greet nobody.
      const marca = Array.from(doc.querySelectorAll('.brand-mark.vivo'))
        .find((m) => !m.classList.contains('busy') && !m.closest('[hidden], .hidden'));
      if (marca) {
        marca.classList.add('saluda');
        const dur = parseFloat(marca.style.getPropertyValue('--vivo-dur'));
        const ms = (Number.isFinite(dur) && dur > 0 ? dur * 1000 : 2000) + 50;
        timers.setTimeout(() => marca.classList.remove('saluda'), ms);
      }
    }
    timers.setTimeout(saludar, 25000 + random() * 10000);
  }

  async function montar() {
    [ave, arranque] = await Promise.all([hojaPropia('ave'), hojaPropia('arranque')]);
    const raiz = doc.documentElement;
    if (ave) raiz.classList.add('vivo-ave');
    repasar(doc);
    const MO = doc.defaultView?.MutationObserver ?? globalThis.MutationObserver;
    if (MO && !observador) {
      observador = new MO((cambios) => {
        for (const c of cambios) for (const n of c.addedNodes) if (n.nodeType === 1) repasar(n);
      });
      observador.observe(doc.body, { childList: true, subtree: true });
    }
    const visibilidad = () => raiz.classList.toggle('vivo-oculto', doc.hidden === true);
    doc.addEventListener('visibilitychange', visibilidad);
    visibilidad();
    timers.setTimeout(saludar, 6000);
  }

  return {
    montar,
    repasar,
    hojaDe,
    vestirAve,
    vestirArranque,
    vestirRetrato,
    get ave() {
      return ave;
    },
    get arranque() {
      return arranque;
    },
  };
}
