// The account menu behind the avatar: identity, settings, the personal log, the theme and signing out.

// Up to two capitals from the first two pieces of a name or an address; "·" when there is nothing.
export function iniciales(nombre) {
  const piezas = String(nombre ?? '').trim().split(/[\s@._-]+/).filter(Boolean);
  if (!piezas.length) return '·';
  return piezas.slice(0, 2).map((p) => Array.from(p)[0]).join('').toUpperCase().slice(0, 2);
}

export function createCuenta({ doc }) {
  const $ = (id) => doc.getElementById(id);
  const menu = () => $('cuentaMenu');
  const abierto = () => { const m = menu(); return !!(m && !m.hidden); };

  function poner(visible) {
    const m = menu();
    if (m) m.hidden = !visible;
    $('cuentaBtn')?.setAttribute('aria-expanded', visible ? 'true' : 'false');
  }
  const abrir = () => poner(true);
  const cerrar = () => poner(false);
  const alternar = () => poner(!abierto());

  function identidad(nombre) {
    const n = String(nombre ?? '').trim();
    const ini = $('avatarIni');
    if (ini) ini.textContent = iniciales(n);
    const b = $('cuentaBtn');
    if (b) {
      const t = n ? `Tu cuenta — ${n}` : 'Tu cuenta';
      b.title = t;
      b.setAttribute('aria-label', t);
    }
  }

  function tecla(e) {
    if (e && e.key === 'Escape' && abierto()) { cerrar(); return true; }
    return false;
  }

  $('cuentaBtn')?.addEventListener('click', (e) => { e.stopPropagation(); alternar(); });
  // An entry closes the menu yet its own handler still runs: the event is left to travel on.
  menu()?.addEventListener('click', (e) => { if (e.target?.closest?.('.menu-item')) cerrar(); });
  doc.addEventListener('click', () => { if (abierto()) cerrar(); });

  return {
    abrir, cerrar, alternar, identidad, tecla,
    get abierto() { return abierto(); },
  };
}
