// office.js: the Office applications driven through JavaScript for Automation. Every value comes in
// the JSON request on standard input; nothing is ever spliced into this text.
#include "automatizacion/puente.hpp"

namespace zova {

namespace {

constexpr std::string_view kOfficeJs = R"JS(ObjC.import('Foundation');
ObjC.import('stdlib');
ObjC.import('AppKit');

function leerEntrada() {
  var datos = $.NSFileHandle.fileHandleWithStandardInput.readDataToEndOfFile;
  var texto = $.NSString.alloc.initWithDataEncoding(datos, $.NSUTF8StringEncoding);
  return ObjC.unwrap(texto) || '';
}
function responder(valor) {
  var linea = JSON.stringify(valor) + '\n';
  $.NSFileHandle.fileHandleWithStandardOutput.writeData(
    $(linea).dataUsingEncoding($.NSUTF8StringEncoding));
}
function fallar(texto) {
  responder({ error: texto });
  $.exit(1);
}

var peticion;
try { peticion = JSON.parse(leerEntrada()); } catch (e) { fallar('entrada JSON inválida'); }
var op = peticion && typeof peticion.op === 'string' ? peticion.op : '';
var args = peticion && peticion.args && typeof peticion.args === 'object' ? peticion.args : {};

var APPS = [
  ['excel', 'com.microsoft.Excel', 'Microsoft Excel'],
  ['word', 'com.microsoft.Word', 'Microsoft Word'],
  ['powerpoint', 'com.microsoft.Powerpoint', 'Microsoft PowerPoint'],
  ['outlook', 'com.microsoft.Outlook', 'Microsoft Outlook']
];
function instalada(app) {
  try {
    if (!$.NSWorkspace.sharedWorkspace.URLForApplicationWithBundleIdentifier(app[1]).isNil()) return true;
  } catch (e) {}
  try {
    var fm = $.NSFileManager.defaultManager;
    if (fm.fileExistsAtPath('/Applications/' + app[2] + '.app')) return true;
    if (fm.fileExistsAtPath('/Applications/Microsoft Office/' + app[2] + '.app')) return true;
  } catch (e) {}
  return false;
}
function celda(v) {
  var t = v === null || v === undefined ? '' : String(v);
  return t.charAt(0) === '=' ? "'" + t : t;
}
function lineas(texto) { return String(texto || '').split('\n'); }

function libro(excel) {
  return args.path ? excel.open(Path(args.path)) || excel.activeWorkbook() : excel.activeWorkbook();
}
function hoja(excel, wb) {
  return args.sheet ? wb.worksheets.byName(args.sheet) : excel.activeSheet();
}
function excelRead() {
  var excel = Application('Microsoft Excel');
  if (!excel.running()) fallar('Excel no está abierto');
  var wb = libro(excel), sh = hoja(excel, wb);
  var rango = args.range ? sh.ranges.byName(args.range) : sh.usedRange();
  var v = rango.value();
  if (!Array.isArray(v)) v = [[v]];
  var filas = v.slice(0, 500).map(function (f) {
    return (Array.isArray(f) ? f : [f]).slice(0, 60).map(function (c) {
      return c === null || c === undefined ? '' : String(c);
    });
  });
  return { sheet: sh.name(), rows: filas.length, values: filas };
}
// A single top-left cell grows to the size of the matrix written into it.
function rangoDestino(sh, direccion, filas) {
  var r = sh.ranges.byName(direccion);
  if (direccion.indexOf(':') < 0 && filas.length) {
    var ancho = filas.reduce(function (m, f) { return Math.max(m, f.length); }, 1);
    r = r.getResize({ rowSize: filas.length, columnSize: ancho });
  }
  return r;
}
function excelWrite() {
  var excel = Application('Microsoft Excel');
  var wb = libro(excel), sh = hoja(excel, wb);
  if (!args.range) fallar('falta el rango');
  var filas = (Array.isArray(args.values) ? args.values : []).map(function (f) {
    return (Array.isArray(f) ? f : [f]).map(celda);
  });
  rangoDestino(sh, String(args.range), filas).value = filas;
  if (args.path) wb.save();
  return { written_rows: filas.length, sheet: sh.name() };
}
function excelCreate() {
  var excel = Application('Microsoft Excel');
  var wb = excel.Workbook().make();
  var hojas = Array.isArray(args.sheets) ? args.sheets
    : [{ name: 'Hoja1', values: Array.isArray(args.values) ? args.values : [] }];
  hojas.forEach(function (h, i) {
    var sh = i === 0 ? wb.worksheets[0] : excel.Worksheet().make({ at: wb.worksheets.end });
    if (h && h.name) sh.name = String(h.name);
    (Array.isArray(h && h.values) ? h.values : []).forEach(function (fila, r) {
      (Array.isArray(fila) ? fila : [fila]).forEach(function (c, k) {
        sh.rows[r].cells[k].value = celda(c);
      });
    });
  });
  if (args.path) wb.saveWorkbookAs({ filename: Path(args.path) });
  return { created: true, path: args.path || '', sheets: hojas.length };
}
function documento(word) {
  return args.path ? word.open(Path(args.path)) || word.activeDocument() : word.activeDocument();
}
function anadirLineas(doc, texto) {
  var ls = lineas(texto);
  ls.forEach(function (l) {
    doc.paragraphs.push(Application('Microsoft Word').Paragraph({ content: l }));
  });
  return ls.length;
}
function wordRead() {
  var word = Application('Microsoft Word');
  if (!word.running()) fallar('Word no está abierto');
  var doc = documento(word), lista = [];
  var ps = doc.paragraphs();
  for (var i = 0; i < ps.length && i < 2000; i++) {
    var t = String(ps[i].content() || '').replace(/\r+$/, '');
    if (t) lista.push({ style: String(ps[i].style().nameLocal()), text: t });
  }
  return { name: doc.name(), paragraphs: lista.length, content: lista };
}
function wordAppend() {
  var doc = documento(Application('Microsoft Word'));
  var n = anadirLineas(doc, args.text);
  if (args.path) doc.save();
  return { paragraphs_added: n };
}
function wordCreate() {
  var word = Application('Microsoft Word');
  var doc = word.Document().make();
  var n = anadirLineas(doc, args.text);
  if (args.path) doc.saveAs({ fileName: Path(args.path) });
  return { created: true, path: args.path || '', paragraphs: n };
}
function pptCreate() {
  var ppt = Application('Microsoft PowerPoint');
  ppt.includeStandardAdditions = true;
  if (!args.path) fallar('falta la ruta');
  var pres = args.template ? ppt.open(Path(args.template)) : ppt.Presentation().make();
  var diseno = function (i) { return pres.slideMaster.customLayouts[i]; };
  var anadir = function (i) {
    var s = ppt.Slide({ customLayout: diseno(i) });
    pres.slides.push(s);
    return pres.slides[pres.slides.length - 1];
  };
  var n = 0;
  if (args.title) {
    anadir(0).shapes[0].textFrame.textRange.content = String(args.title);
    n++;
  }
  (Array.isArray(args.slides) ? args.slides : []).forEach(function (d) {
    var s = anadir(1);
    s.shapes[0].textFrame.textRange.content = String((d && d.title) || '');
    if (d && Array.isArray(d.bullets) && s.shapes.length > 1)
      s.shapes[1].textFrame.textRange.content = d.bullets.map(String).join('\r');
    n++;
  });
  pres.saveAs({ fileName: Path(args.path) });
  return { path: args.path, slides: n };
}
function outlook(enviar) {
  var ol = Application('Microsoft Outlook');
  var msg = ol.OutgoingMessage({ subject: String(args.subject || ''), content: String(args.body || '') });
  ol.outgoingMessages.push(msg);
  String(args.to || '').split(/[;,]/).map(function (s) { return s.trim(); })
    .filter(Boolean).forEach(function (dir) {
      msg.toRecipients.push(ol.ToRecipient({ emailAddress: { address: dir } }));
    });
  // An attachment that cannot be added fails the message before anything is sent.
  (Array.isArray(args.attachments) ? args.attachments : []).forEach(function (p) {
    try {
      msg.attachments.push(ol.Attachment({ file: Path(String(p)) }));
    } catch (e) {
      msg.delete();
      fallar('no se pudo adjuntar ' + String(p) + ': ' + e.message);
    }
  });
  if (enviar) {
    msg.send();
    return { sent: true, to: String(args.to || '') };
  }
  msg.open();
  return { drafted: true, to: String(args.to || '') };
}

var ops = {
  'office.available': function () {
    return { apps: APPS.filter(instalada).map(function (a) { return a[0]; }) };
  },
  'excel.read': excelRead,
  'excel.write': excelWrite,
  'excel.create': excelCreate,
  'word.read': wordRead,
  'word.append': wordAppend,
  'word.create': wordCreate,
  'ppt.create': pptCreate,
  'outlook.draft': function () { return outlook(false); },
  'outlook.send': function () { return outlook(true); }
};
if (!Object.prototype.hasOwnProperty.call(ops, op)) fallar('operación no soportada: ' + op);
responder(ops[op]());
)JS";

}  // namespace

std::string_view script_office() { return kOfficeJs; }

}  // namespace zova
