// The one tool shape every pack answers: {spec, exec, opts}.
export function herramienta(name, description, properties, required, exec, opts) {
  const parameters = { type: 'object', properties: properties || {} };
  if (required && required.length) parameters.required = required;
  return { spec: { type: 'function', function: { name, description, parameters } }, exec, opts };
}
