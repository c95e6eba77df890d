// Pack factories by pack name: (ctx) → list of Capacidad. Each pack module registers itself here
// when it exists; a missing factory simply builds no tools.
//   ctx: the options given to createPacks, plus `reconocer` (the OCR function or null) and `conVivo`.
export const FABRICAS = {
  files: null,
  apps: null,
  clipboard: null,
  web: null,
  navegador: null,
  office: null,
  terminal: null,
  git: null,
  docker: null,
  db: null,
  ocr: null,
  camara: null,
  compartir: null,
  rag: null,
};
