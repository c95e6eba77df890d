// The composition root's own values: one object, created at load, read and written by the boot modules.
export const CONTRATO_RESPALDO = Object.freeze({ protocol: 1, policy_schema: 1, version: '0.0.0' });
export const PLATAFORMAS_GATEWAY = Object.freeze(['windows', 'darwin', 'ios', 'android']);

// The gateway knows four platforms; everything else, Linux included, is declared "windows".
export function plataformaDeclarada(p) {
  return PLATAFORMAS_GATEWAY.includes(p) ? p : 'windows';
}

// Members the native contract lacks keep the fallback.
export function contratoDe(nativo) {
  const c = { ...CONTRATO_RESPALDO };
  if (nativo && typeof nativo === 'object') {
    for (const k of ['protocol', 'policy_schema', 'policy_keys', 'version']) {
      if (nativo[k] !== undefined && nativo[k] !== null) c[k] = nativo[k];
    }
  }
  return c;
}

export function createEstado(DEFAULT_BASE) {
  return {
    DEFAULT_BASE,
    baseUrl: DEFAULT_BASE,
    me: null,
    osLabel: 'escritorio',
    osPlatform: 'windows',
    osHostname: 'equipo',
    atajoGlobal: true,
    homeDir: null,
    contrato: { ...CONTRATO_RESPALDO },
    certConfianza: null,
    officeApps: [],
    officeReason: null,
    marca: null,
    marcaMotivo: null,
    marcaKits: [],
    marcaKitId: null,
    marcaPlantillas: [],
    marcaMeta: {},
    marcaAmbigua: false,
    cachePlantillas: new Map(),
    region: null,
    lockdownMotivo: null,
    deviceIdActual: null,
    mcpIntentos: 0,
    encargosAntes: 0,
    latirAhora: null,
    contenedorVoz: null,
    sinAccesoVivo: null,
  };
}

// The distinct pack names of the declared tools.
export function packsDeclarados(agent) {
  const d = agent && Array.isArray(agent.declaredTools) ? agent.declaredTools : [];
  return [...new Set(d.map((t) => t && t.pack).filter(Boolean))];
}
