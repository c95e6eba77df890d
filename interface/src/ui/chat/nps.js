// Satisfaction question, asked from the fifth good turn until answered or declined, once per installation.

const GRACIAS = '¡Gracias! Tu respuesta ayuda a decidir qué construimos después.';

export function createNps({ doc = globalThis.document, store, transport, setStatus = null, tras = 5, alCambiar = null } = {}) {
  let preguntando = false;
  let cerrarAbierta = null;
  const avisar = () => { try { alCambiar?.(); } catch { /* decoration only */ } };

  async function maybeAskNps() {
    if (!store || preguntando) return;
    if ((await store.get('nps_done')) === '1') return;
    const previos = parseInt((await store.get('nps_turns')) ?? '0', 10);
    const turnos = (Number.isFinite(previos) ? previos : 0) + 1;
    await store.set('nps_turns', String(turnos));
    if (turnos < tras) return;

    const panel = doc.getElementById('nps');
    const escala = doc.getElementById('npsScale');
    const comentario = doc.getElementById('npsComment');
    const saltar = doc.getElementById('npsSkip');
    if (!panel || !escala) return;
    preguntando = true;

    const cerrar = () => {
      panel.hidden = true;
      panel.classList.add('hidden');
      preguntando = false;
      cerrarAbierta = null;
      avisar();
    };
    cerrarAbierta = cerrar;

    escala.replaceChildren();
    for (let i = 0; i <= 10; i += 1) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = String(i);
      b.addEventListener('click', async () => {
        cerrar();
        await store.set('nps_done', '1');
        const comment = (comentario?.value ?? '').slice(0, 300);
        try {
          const r = await transport.authed('/api/v1/runtime/feedback', {
            method: 'POST',
            body: JSON.stringify({ score: i, comment }),
          });
          if (r && r.ok !== false && typeof setStatus === 'function') setStatus('ok', GRACIAS);
        } catch {
          // feedback is optional; the question is not asked again either way
        }
      });
      escala.appendChild(b);
    }
    if (saltar) {
      saltar.onclick = async () => {
        cerrar();
        await store.set('nps_done', '1');
      };
    }
    panel.hidden = false;
    panel.classList.remove('hidden');
    avisar();
  }

  // Hides an open question without answering it: it is asked again after the next good turn.
  maybeAskNps.retirar = () => { cerrarAbierta?.(); };
  return maybeAskNps;
}
