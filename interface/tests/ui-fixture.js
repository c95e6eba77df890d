// Shared fixture of the chat tests: the real window document in happy-dom, and a clock the test drives.
import { readFileSync } from 'node:fs';
import { Window } from 'happy-dom';

export const INDEX = new URL('../index.html', import.meta.url);

export function ventana({ conIndex = true } = {}) {
  const win = new Window({
    url: 'zova://localhost/index.html',
    settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true, disableIframePageLoading: true },
  });
  const doc = win.document;
  if (conIndex) {
    const html = readFileSync(INDEX, 'utf8');
    doc.body.innerHTML = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  }
  return { win, doc };
}

export function relojFalso(inicio = 1_000_000) {
  let t = inicio;
  let sig = 1;
  const tareas = new Map();
  const programar = (fn, ms, cada) => {
    const id = sig++;
    tareas.set(id, { fn, cuando: t + Math.max(0, ms || 0), cada });
    return id;
  };
  const reloj = {
    now: () => t,
    setTimeout: (fn, ms) => programar(fn, ms, null),
    clearTimeout: (id) => tareas.delete(id),
    setInterval: (fn, ms) => programar(fn, ms, ms),
    clearInterval: (id) => tareas.delete(id),
    pendientes: () => tareas.size,
    avanzar(ms) {
      const fin = t + ms;
      for (;;) {
        let proxima = null;
        for (const [id, tarea] of tareas) if (tarea.cuando <= fin && (!proxima || tarea.cuando < proxima[1].cuando)) proxima = [id, tarea];
        if (!proxima) break;
        const [id, tarea] = proxima;
        t = tarea.cuando;
        if (tarea.cada) tarea.cuando = t + tarea.cada;
        else tareas.delete(id);
        tarea.fn();
      }
      t = fin;
    },
  };
  return reloj;
}

export const tick = () => new Promise((r) => setImmediate(r));
