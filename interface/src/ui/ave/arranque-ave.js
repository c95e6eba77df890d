// Start-up bird: a layer over the window while the application starts; the bird flies to the header mark.

const REPOSO_BASE = 110;
const LIMITE_MS = 1500;

function visible(el) {
  return !!el && !el.hidden && !el.classList.contains('hidden');
}

export function vueloDeMarca({ doc = globalThis.document, win = globalThis.window, ms = 560, timers = globalThis } = {}) {
  const capa = doc.createElement('div');
  capa.className = 'vuelo';
  const caja = doc.createElement('div');
  caja.className = 'vuelo-ave';
  const img = doc.createElement('img');
  img.src = './logo.png';
  img.alt = '';
  caja.appendChild(img);
  capa.appendChild(caja);
  doc.body.appendChild(capa);

  let retirado = false;
  function retirar() {
    if (retirado) return;
    retirado = true;
    capa.classList.add('ido');
    timers.setTimeout(() => capa.remove(), 260);
  }

  let reducido;
  try {
    reducido = !!win?.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
  } catch {
    reducido = false;
  }
  if (reducido) {
    capa.remove();
    retirado = true;
    return { capa, retirar };
  }

  const raf = (fn) => (typeof win?.requestAnimationFrame === 'function' ? win.requestAnimationFrame(fn) : timers.setTimeout(fn, 16));
  const reloj = () => (typeof win?.performance?.now === 'function' ? win.performance.now() : Date.now());
  const inicio = reloj();

  function destino() {
    const main = doc.getElementById('main');
    if (visible(main)) return { el: doc.getElementById('brandMark'), chat: true };
    const login = doc.getElementById('login');
    if (visible(login)) return { el: login.querySelector('.brand-mark'), chat: false };
    return null;
  }

  function buscar() {
    if (retirado) return;
    const d = destino();
    if (d && d.el) {
      const r = d.el.getBoundingClientRect();
      if (r.width === 0 && d.chat) {
        caja.style.setProperty('transform', 'scale(.86)');
        timers.setTimeout(retirar, 260);
        return;
      }
      if (r.width > 0) {
        const ancho = win?.innerWidth || 390;
        const alto = win?.innerHeight || 844;
        const dx = r.left + r.width / 2 - ancho / 2;
        const dy = r.top + r.height / 2 - alto / 2;
        const reposo = parseFloat(caja.getAttribute('data-reposo'));
        const cajaAncho = caja.getBoundingClientRect().width || REPOSO_BASE;
        const ave = Number.isFinite(reposo) && reposo > 0 ? cajaAncho * reposo : REPOSO_BASE;
        caja.style.setProperty('transform', `translate(${dx}px, ${dy}px) scale(${r.width / ave})`);
        timers.setTimeout(retirar, ms - 120);
        return;
      }
    }
    // A start-up screen that never leaves is worse than none.
    if (reloj() - inicio >= LIMITE_MS) {
      retirar();
      return;
    }
    raf(buscar);
  }
  raf(buscar);

  return { capa, caja, retirar };
}
