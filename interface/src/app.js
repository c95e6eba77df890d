// Preview root of the main window: paints the chat window without a session. The full composition root
// (shared objects, boot, sign-in, events) takes this module's place.
import { createUI } from './ui/dom.js';
import { createVivo } from './ui/vivo.js';
import { vueloDeMarca } from './ui/arranque-ave.js';

const doc = document;
vueloDeMarca({ doc, win: window });
const ui = createUI({ doc });
doc.getElementById('main').hidden = false;
ui.emptyState(['office', 'files']);
createVivo({ doc }).montar();
