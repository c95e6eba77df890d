// Pack factories by pack name: (ctx) → list of Capacidad. Each pack module registers itself here
// when it exists; a missing factory simply builds no tools.
//   ctx: the options given to createPacks, plus `reconocer` (the OCR function or null) and `conVivo`.
import { createFilesPack } from './files.js';
import {
  createAppsPack, createClipboardPack, createWebPack, createNavegadorPack, createOcrPack, createRagPack,
  createCamaraPack, createCompartirPack,
} from './sistema.js';
import { createTerminalPack, createGitPack, createDockerPack } from './tecnicos.js';
import { createOoxmlPack } from './ooxml.js';
import { createOfficePack } from './office.js';

const ambitos = (c) => (Array.isArray(c.scopes) ? c.scopes : []);

export const FABRICAS = {
  files: (c) => createFilesPack({
    fsApi: c.fsApi, scopes: ambitos(c), allowSensitive: !!c.allowSensitive, policy: c.policy || null, home: c.home || null,
    ocr: c.reconocer || null,
  }),
  apps: (c) => createAppsPack({ sysApi: c.sysApi, fsApi: c.fsApi || null, scopes: ambitos(c), home: c.home || null, policy: c.policy || null }),
  clipboard: (c) => createClipboardPack({ sysApi: c.sysApi }),
  web: (c) => createWebPack({ webApi: c.webApi, policy: c.policy || null }),
  navegador: (c) => createNavegadorPack({ navegadorApi: c.navegadorApi }),
  // The native document writers, then the person's own applications when boot found any.
  office: (c) => [
    ...createOoxmlPack({
      ooxmlApi: c.ooxmlApi || null, fsApi: c.fsApi || null, marca: c.marca ?? null, marcaKits: c.marcaKits || [],
      marcaPlantillas: c.marcaPlantillas || [], resolverKit: c.resolverKit || null, plantillaDe: c.plantillaDe || null,
      policy: c.policy || null, home: c.home || null, scopes: ambitos(c),
    }),
    ...(c.conVivo ? createOfficePack({
      officeApi: c.officeApi, policy: c.policy || null, apps: c.officeApps, fsApi: c.fsApi || null, home: c.home || null,
    }) : []),
  ],
  terminal: (c) => createTerminalPack({ shellApi: c.shellApi, policy: c.policy || null, home: c.home || null }),
  git: (c) => createGitPack({ gitApi: c.gitApi, policy: c.policy || null, home: c.home || null }),
  docker: (c) => createDockerPack({ shellApi: c.shellApi, policy: c.policy || null }),
  db: null,
  ocr: (c) => (c.reconocer ? createOcrPack({ ocrApi: c.ocrApi }) : []),
  camara: (c) => createCamaraPack({ camaraApi: c.camaraApi, policy: c.policy || null }),
  compartir: (c) => createCompartirPack({ documentoApi: c.documentoApi, policy: c.policy || null, scopes: ambitos(c), home: c.home || null }),
  rag: (c) => createRagPack({ sync: c.ragSync, servidor: () => (typeof c.ragSync.servidor === 'function' ? c.ragSync.servidor() : c.ragSync.servidor) }),
};
