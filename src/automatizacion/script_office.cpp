// office.py: the office suite (spreadsheet, word processor, presentation program) driven over its
// scripting bridge, and the mail program. Every value comes in the JSON request on standard input;
// nothing is ever spliced into this text.
#include "automatizacion/puente.hpp"

namespace zova {

namespace {

// The script sends its answer on a copy of the original standard output and redirects descriptor 1
// to standard error, so the bridge reads only the one JSON line. It reuses a suite already
// listening on this user's pipe, after checking that the socket belongs to this user and is not
// group- or world-writable. Read operations start the suite only if it is already running without
// the pipe; writing operations may start it. A number stays a number in a cell, and any other
// value is text, never a formula. Rows, cells and paragraphs read are capped at 500, 60 and 2000.
// "outlook.send" always fails; only drafts open in a mail program.
constexpr std::string_view kOfficePy = R"PY(import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import urllib.parse
from decimal import Decimal

# The answer goes to a copy of standard output; whatever the suite's libraries print lands on
# standard error, so that the bridge reads one line of JSON and nothing else.
SALIDA = os.fdopen(os.dup(1), "w", encoding="utf-8")
os.dup2(2, 1)

PIPA = os.environ.get("ZOVA_OFFICE_PIPA") or "zova_office"
PERFIL = os.environ.get("ZOVA_OFFICE_PERFIL") or ""
OCULTA = os.environ.get("ZOVA_OFFICE_OCULTA") == "1"

SUITE = ["/usr/lib/libreoffice/program/soffice", "/usr/bin/soffice", "/usr/bin/libreoffice"]
COMPONENTES = [("excel", "libsclo.so"), ("word", "libswlo.so"), ("powerpoint", "libsdlo.so")]
CALC = "com.sun.star.sheet.SpreadsheetDocument"
WRITER = "com.sun.star.text.TextDocument"
IMPRESS = "com.sun.star.presentation.PresentationDocument"
FILTROS = {
    CALC: ({".xlsx": "Calc MS Excel 2007 XML", ".ods": "calc8", ".xls": "MS Excel 97",
            ".csv": "Text - txt - csv (StarCalc)"}, "Calc MS Excel 2007 XML"),
    WRITER: ({".docx": "MS Word 2007 XML", ".odt": "writer8", ".doc": "MS Word 97", ".rtf": "Rich Text Format",
              ".txt": "Text (encoded)"}, "MS Word 2007 XML"),
    IMPRESS: ({".pptx": "Impress MS PowerPoint 2007 XML", ".odp": "impress8", ".ppt": "MS PowerPoint 97"},
              "Impress MS PowerPoint 2007 XML"),
}
MAX_FILAS, MAX_CELDAS, MAX_PARRAFOS = 500, 60, 2000
ARRANQUE_S = 90
DATETIME = 2  # com.sun.star.sheet.CellFlags.DATETIME
SIN_ENVIO = ("Este equipo no tiene ningún programa que envíe correo sin que lo revises: "
             "usa office.outlook_draft para abrir el mensaje y envíalo tú desde tu programa de correo.")


class Fallo(Exception):
    pass


def fallar(texto):
    raise Fallo(texto)


def responder(valor):
    SALIDA.write(json.dumps(valor, ensure_ascii=False) + "\n")
    SALIDA.flush()


def numero(v):
    """A number written the way the spreadsheet's own scripting shows it: 3, not 3.0."""
    if v != v:
        return "NaN"
    if v in (float("inf"), float("-inf")):
        return "Infinity" if v > 0 else "-Infinity"
    if v == int(v) and abs(v) < 1e21:
        return str(int(v))
    if 1e-6 <= abs(v) < 1e21:
        return format(Decimal(repr(v)), "f")
    m, e = repr(v).split("e")
    return m + "e" + ("-" if e.startswith("-") else "+") + e.lstrip("+-").lstrip("0")


def texto(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return numero(float(v))
    if isinstance(v, str):
        return v
    return json.dumps(v, ensure_ascii=False)


NUMERICO = re.compile(r"-?(0|[1-9][0-9]{0,14})(\.[0-9]{1,15})?")


def celda(v):
    """What a cell receives: a number stays a number, everything else is text, never a formula."""
    if v is None:
        return ""
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return float(v)
    t = texto(v)
    return float(t) if NUMERICO.fullmatch(t) else t


# --- The suite ------------------------------------------------------------------------------------

def programa_suite():
    for p in SUITE:
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None


def uno_disponible():
    try:
        import uno  # noqa: F401
        return True
    except Exception:
        return False


def ruta_pipa():
    for carpeta in ("/tmp", "/var/tmp"):
        p = "%s/OSL_PIPE_%d_%s" % (carpeta, os.getuid(), PIPA)
        if os.path.lexists(p):
            return p
    return None


def pipa_propia(p):
    # /tmp is shared: a socket another user left under our name must never receive our documents.
    st = os.lstat(p)
    return stat.S_ISSOCK(st.st_mode) and st.st_uid == os.getuid() and not st.st_mode & 0o022


def conectar():
    """The suite's desktop over our pipe, or None when nothing of ours listens there."""
    p = ruta_pipa()
    if p is None:
        return None
    if not pipa_propia(p):
        fallar("la conexión con la suite ofimática (%s) no es privada de este usuario; no se usa" % p)
    import uno
    from com.sun.star.connection import NoConnectException
    ctx = uno.getComponentContext()
    resolutor = ctx.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", ctx)
    try:
        remoto = resolutor.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % PIPA)
    except NoConnectException:
        return None
    return remoto.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remoto)


def arrancar():
    """Starts the suite listening on our pipe, or makes the person's running suite listen there."""
    programa = programa_suite()
    if programa is None or not uno_disponible():
        fallar("la suite ofimática no está instalada en este equipo")
    orden = [programa, "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % PIPA, "--nologo", "--nodefault"]
    if OCULTA:
        orden += ["--headless", "--invisible", "--norestore"]
    if PERFIL:
        orden.append("-env:UserInstallation=" + PERFIL)
    # Its own session: the suite outlives this script, and a deadline that ends the script's
    # process group never takes the person's documents with it.
    hijo = subprocess.Popen(orden, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, close_fds=True)
    limite = time.monotonic() + ARRANQUE_S
    while time.monotonic() < limite:
        escritorio = conectar()
        if escritorio is not None:
            return escritorio
        codigo = hijo.poll()
        if codigo not in (None, 0):
            fallar("la suite ofimática no pudo arrancar (código %d)" % codigo)
        time.sleep(0.25)
    fallar("la suite ofimática no respondió al arrancar")


def en_marcha_sin_pipa():
    """Whether the person's suite (our profile) runs without listening on our pipe.

    The launcher counts: on a first start it ends the suite's program and starts it again, and in
    between it is the only process of the suite."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.stat("/proc/" + pid).st_uid != os.getuid():
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argumentos = f.read().split(b"\0")
        except OSError:
            continue
        if not argumentos or os.path.basename(argumentos[0]) not in (b"soffice.bin", b"oosplash"):
            continue
        perfiles = [x.split(b"=", 1)[1] for x in argumentos if x.startswith(b"-env:UserInstallation=")]
        if (perfiles[-1] if perfiles else b"") == PERFIL.encode():
            return True
    return False


def suite(arrancar_si_falta, no_abierta):
    if programa_suite() is None or not uno_disponible():
        fallar("la suite ofimática no está instalada en este equipo")
    escritorio = conectar()
    if escritorio is not None:
        return escritorio
    # Reading never starts the suite; a suite the person opened is asked to listen, which opens nothing.
    if not arrancar_si_falta and not en_marcha_sin_pipa():
        fallar(no_abierta)
    return arrancar()


def propiedades(**valores):
    from com.sun.star.beans import PropertyValue
    lista = []
    for nombre, valor in valores.items():
        p = PropertyValue()
        p.Name = nombre
        p.Value = valor
        lista.append(p)
    return tuple(lista)


def es(doc, servicio):
    try:
        return doc is not None and doc.supportsService(servicio)
    except Exception:
        return False


def componentes(escritorio):
    lista = []
    e = escritorio.getComponents().createEnumeration()
    while e.hasMoreElements():
        lista.append(e.nextElement())
    return lista


def url_de(ruta):
    import uno
    return uno.systemPathToFileUrl(os.path.abspath(ruta))


def abrir(escritorio, ruta, servicio, **extra):
    """The document at `ruta`: the one already open, else opened for the person to see."""
    url = url_de(ruta)
    if not extra:
        for d in componentes(escritorio):
            try:
                if d.getURL() == url:
                    if not es(d, servicio):
                        fallar("%s no es un documento de ese tipo" % ruta)
                    return d
            except Fallo:
                raise
            except Exception:
                continue
    if not os.path.isfile(ruta):
        fallar("no existe el archivo %s" % ruta)
    try:
        doc = escritorio.loadComponentFromURL(url, "_blank", 0, propiedades(**extra))
    except Exception as e:
        fallar("no se pudo abrir %s: %s" % (ruta, mensaje(e)))
    if doc is None:
        fallar("no se pudo abrir %s" % ruta)
    if not es(doc, servicio):
        doc.close(True)
        fallar("%s no es un documento de ese tipo" % ruta)
    return doc


def activo(escritorio, servicio, ninguno):
    actual = escritorio.getCurrentComponent()
    if es(actual, servicio):
        return actual
    for d in componentes(escritorio):
        if es(d, servicio):
            return d
    fallar(ninguno)


def nuevo(escritorio, fabrica):
    doc = escritorio.loadComponentFromURL("private:factory/" + fabrica, "_blank", 0, ())
    if doc is None:
        fallar("la suite ofimática no pudo crear el documento")
    return doc


def sin_abrir(escritorio, ruta):
    """A new document is never saved over one the suite has open: the suite refuses, after the fact."""
    if not ruta:
        return
    url = url_de(str(ruta))
    for d in componentes(escritorio):
        try:
            abierto = d.getURL() == url
        except Exception:
            continue
        if abierto:
            fallar("%s está abierto en la suite ofimática: ciérralo o elige otra ruta" % ruta)


def guardar_como(doc, ruta, servicio):
    filtros, por_defecto = FILTROS[servicio]
    filtro = filtros.get(os.path.splitext(ruta)[1].lower(), por_defecto)
    try:
        doc.storeAsURL(url_de(ruta), propiedades(FilterName=filtro, Overwrite=True))
    except Exception as e:
        fallar("no se pudo guardar %s: %s" % (ruta, mensaje(e)))


def guardar(doc, ruta):
    try:
        doc.store()
    except Exception as e:
        fallar("no se pudo guardar %s: %s" % (ruta, mensaje(e)))


def mensaje(e):
    m = getattr(e, "Message", None)
    return m if isinstance(m, str) and m else (str(e) or type(e).__name__)


# --- Spreadsheet ----------------------------------------------------------------------------------

def libro(escritorio, a):
    if a.get("path"):
        return abrir(escritorio, str(a["path"]), CALC)
    return activo(escritorio, CALC, "no hay ningún libro abierto: indica la ruta del archivo")


def hoja_y_rango(doc, a):
    """The sheet (a "Hoja!A1:B2" address names its own) and the bare address, or None."""
    rango = texto(a.get("range")).strip() or None
    nombre = texto(a.get("sheet")) or None
    if rango and "!" in rango:
        prefijo, rango = rango.rsplit("!", 1)
        nombre = prefijo.strip().strip("'") or nombre
    if nombre:
        if not doc.Sheets.hasByName(nombre):
            fallar("no existe la hoja «%s»" % nombre)
        hoja = doc.Sheets.getByName(nombre)
    else:
        hoja = doc.getCurrentController().getActiveSheet()
    return hoja, rango


def rango_de(hoja, direccion):
    try:
        return hoja.getCellRangeByName(direccion.replace("$", ""))
    except Exception:
        fallar("rango no válido: %s" % direccion)


def excel_read(a):
    escritorio = suite(False, "Excel no está abierto")
    doc = libro(escritorio, a)
    hoja, direccion = hoja_y_rango(doc, a)
    if direccion:
        rango = rango_de(hoja, direccion)
    else:
        cursor = hoja.createCursor()
        cursor.gotoStartOfUsedArea(False)
        cursor.gotoEndOfUsedArea(True)
        rango = cursor
    d = rango.getRangeAddress()
    filas = min(d.EndRow - d.StartRow + 1, MAX_FILAS)
    columnas = min(d.EndColumn - d.StartColumn + 1, MAX_CELDAS)
    parte = hoja.getCellRangeByPosition(d.StartColumn, d.StartRow, d.StartColumn + columnas - 1,
                                        d.StartRow + filas - 1)
    valores = [[texto(c) for c in fila] for fila in parte.getDataArray()]
    # Dates and times as the person sees them, not as day counts.
    try:
        fechas = parte.queryContentCells(DATETIME).getCells().createEnumeration()
        while fechas.hasMoreElements():
            c = fechas.nextElement()
            p = c.getCellAddress()
            valores[p.Row - d.StartRow][p.Column - d.StartColumn] = c.getString()
    except Exception:
        pass
    return {"sheet": hoja.Name, "rows": len(valores), "values": valores}


def escribir_filas(hoja, columna, fila, filas, ancho_max=None, alto_max=None):
    """Writes the rows from a top-left cell, each row as long as it is; answers the rows written."""
    if alto_max is not None:
        filas = filas[:alto_max]
    if ancho_max is not None:
        filas = [f[:ancho_max] for f in filas]
    anchos = {len(f) for f in filas}
    if len(anchos) == 1 and 0 not in anchos:
        n = anchos.pop()
        hoja.getCellRangeByPosition(columna, fila, columna + n - 1, fila + len(filas) - 1).setDataArray(
            tuple(tuple(f) for f in filas))
    else:
        for i, f in enumerate(filas):
            if f:
                hoja.getCellRangeByPosition(columna, fila + i, columna + len(f) - 1, fila + i).setDataArray(
                    (tuple(f),))
    return len(filas)


def matriz(valores):
    return [[celda(c) for c in f] if isinstance(f, list) else [celda(f)]
            for f in (valores if isinstance(valores, list) else [])]


def excel_write(a):
    if not texto(a.get("range")).strip():
        fallar("falta el rango")
    escritorio = suite(True, "")
    doc = libro(escritorio, a)
    hoja, direccion = hoja_y_rango(doc, a)
    d = rango_de(hoja, direccion).getRangeAddress()
    filas = matriz(a.get("values"))
    # A single cell grows to the rows written; a wider range is never written past.
    unica = d.StartRow == d.EndRow and d.StartColumn == d.EndColumn
    escritas = escribir_filas(hoja, d.StartColumn, d.StartRow, filas,
                              None if unica else d.EndColumn - d.StartColumn + 1,
                              None if unica else d.EndRow - d.StartRow + 1)
    if a.get("path"):
        guardar(doc, str(a["path"]))
    return {"written_rows": escritas, "sheet": hoja.Name}


def excel_create(a):
    hojas = a.get("sheets")
    if not isinstance(hojas, list):
        hojas = [{"name": "Hoja1", "values": a.get("values") if isinstance(a.get("values"), list) else []}]
    escritorio = suite(True, "")
    sin_abrir(escritorio, a.get("path"))
    doc = nuevo(escritorio, "scalc")
    for i, h in enumerate(hojas):
        h = h if isinstance(h, dict) else {}
        nombre = texto(h.get("name")) if h.get("name") else ""
        try:
            if i == 0:
                hoja = doc.Sheets.getByIndex(0)
                if nombre:
                    hoja.Name = nombre
            else:
                if not nombre:
                    k = i + 1
                    while doc.Sheets.hasByName("Hoja%d" % k):
                        k += 1
                    nombre = "Hoja%d" % k
                if doc.Sheets.hasByName(nombre):
                    fallar("ya hay una hoja llamada «%s»" % nombre)
                doc.Sheets.insertNewByName(nombre, doc.Sheets.Count)
                hoja = doc.Sheets.getByName(nombre)
        except Fallo:
            raise
        except Exception:
            fallar("nombre de hoja no válido: «%s»" % nombre)
        escribir_filas(hoja, 0, 0, matriz(h.get("values")))
    if a.get("path"):
        guardar_como(doc, str(a["path"]), CALC)
    return {"created": True, "path": texto(a.get("path")), "sheets": len(hojas)}


# --- Word processor -------------------------------------------------------------------------------

def documento(escritorio, a):
    if a.get("path"):
        return abrir(escritorio, str(a["path"]), WRITER)
    return activo(escritorio, WRITER, "no hay ningún documento abierto: indica la ruta del archivo")


def parrafos(texto_doc):
    """Paragraphs in reading order, those inside tables included."""
    e = texto_doc.createEnumeration()
    while e.hasMoreElements():
        p = e.nextElement()
        if p.supportsService("com.sun.star.text.Paragraph"):
            yield p
        elif p.supportsService("com.sun.star.text.TextTable"):
            for nombre in p.getCellNames():
                yield from parrafos(p.getCellByName(nombre).getText())


def word_read(a):
    escritorio = suite(False, "Word no está abierto")
    doc = documento(escritorio, a)
    estilos = doc.StyleFamilies.getByName("ParagraphStyles")
    nombres = {}
    contenido = []
    for i, p in enumerate(parrafos(doc.Text)):
        if i >= MAX_PARRAFOS:
            break
        t = p.getString().rstrip("\r")
        if not t:
            continue
        estilo = p.ParaStyleName
        if estilo not in nombres:
            try:
                nombres[estilo] = estilos.getByName(estilo).DisplayName
            except Exception:
                nombres[estilo] = estilo
        contenido.append({"style": nombres[estilo], "text": t})
    return {"name": doc.getTitle(), "paragraphs": len(contenido), "content": contenido}


def anadir_lineas(doc, valor):
    from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
    lineas = [l[:-1] if l.endswith("\r") else l for l in texto(valor).split("\n")]
    t = doc.Text
    e = t.createEnumeration()
    primero = e.nextElement() if e.hasMoreElements() else None
    # A document that holds only one empty paragraph takes the first line there.
    vacio = primero is not None and not e.hasMoreElements() and primero.supportsService(
        "com.sun.star.text.Paragraph") and primero.getString() == ""
    for i, linea in enumerate(lineas):
        if not (i == 0 and vacio):
            t.insertControlCharacter(t.getEnd(), PARAGRAPH_BREAK, False)
        t.insertString(t.getEnd(), linea, False)
    return len(lineas)


def word_append(a):
    escritorio = suite(True, "")
    doc = documento(escritorio, a)
    n = anadir_lineas(doc, a.get("text"))
    if a.get("path"):
        guardar(doc, str(a["path"]))
    return {"paragraphs_added": n}


def word_create(a):
    escritorio = suite(True, "")
    sin_abrir(escritorio, a.get("path"))
    doc = nuevo(escritorio, "swriter")
    n = anadir_lineas(doc, a.get("text"))
    if a.get("path"):
        guardar_como(doc, str(a["path"]), WRITER)
    return {"created": True, "path": texto(a.get("path")), "paragraphs": n}


# --- Presentations --------------------------------------------------------------------------------

TITULO = "com.sun.star.presentation.TitleTextShape"
CUERPOS = ("com.sun.star.presentation.OutlinerShape", "com.sun.star.presentation.SubtitleShape")


def forma(pagina, tipos):
    for i in range(pagina.Count):
        f = pagina.getByIndex(i)
        if f.ShapeType in tipos:
            return f
    return None


def ppt_create(a):
    if not a.get("path"):
        fallar("falta la ruta")
    escritorio = suite(True, "")
    sin_abrir(escritorio, a["path"])
    if a.get("template"):
        pres = abrir(escritorio, str(a["template"]), IMPRESS, AsTemplate=True)
    else:
        pres = nuevo(escritorio, "simpress")
    paginas = pres.DrawPages
    # A new presentation comes with one empty slide: the first slide added takes its place.
    libre = [paginas.getByIndex(0)] if not a.get("template") and paginas.Count == 1 else []

    def anadir(diseno):
        if libre:
            p = libre.pop()
        else:
            paginas.insertNewByIndex(paginas.Count - 1)
            p = paginas.getByIndex(paginas.Count - 1)
        # 0: title slide; 1: title and content.
        p.Layout = diseno
        return p

    n = 0
    if a.get("title"):
        t = forma(anadir(0), (TITULO,))
        if t is not None:
            t.setString(texto(a["title"]))
        n += 1
    for d in a.get("slides") if isinstance(a.get("slides"), list) else []:
        d = d if isinstance(d, dict) else {}
        p = anadir(1)
        t = forma(p, (TITULO,))
        if t is not None:
            t.setString(texto(d.get("title") or ""))
        cuerpo = forma(p, CUERPOS)
        if isinstance(d.get("bullets"), list) and cuerpo is not None:
            cuerpo.setString("\n".join(texto(b) if b is not None else "null" for b in d["bullets"]))
        n += 1
    guardar_como(pres, str(a["path"]), IMPRESS)
    return {"path": a["path"], "slides": n}


# --- Mail -----------------------------------------------------------------------------------------

DIRECCION = re.compile(r"[^\s'\",;<>()\\\[\]]+@[^\s'\",;<>()\\\[\]]+")


def compositor():
    """The mail program that opens a message with attachments for the person: (kind, program)."""
    for tipo, nombres in (("thunderbird", ("thunderbird", "icedove")), ("evolution", ("evolution",))):
        for n in nombres:
            p = shutil.which(n)
            if p:
                return tipo, p
    return None


def correo(a, enviar):
    if enviar:
        fallar(SIN_ENVIO)
    elegido = compositor()
    if elegido is None:
        fallar("no hay ningún programa de correo en este equipo que pueda preparar el mensaje")
    tipo, programa = elegido
    para = [s.strip() for s in re.split(r"[;,]", texto(a.get("to"))) if s.strip()]
    for d in para:
        if not DIRECCION.fullmatch(d):
            fallar("dirección de correo no válida: %s" % d)
    adjuntos = []
    for p in a.get("attachments") if isinstance(a.get("attachments"), list) else []:
        if not p:
            continue
        p = str(p)
        if not os.path.isfile(p):
            fallar("no se pudo adjuntar %s: no existe o no es un archivo" % p)
        adjuntos.append(url_archivo(p))
    asunto, cuerpo = texto(a.get("subject")), texto(a.get("body"))
    if tipo == "thunderbird":
        # Every value sits inside its quotes: a quote of the text itself could close them early.
        def cita(v):
            return "'" + v.replace("'", "\u2019") + "'"
        partes = []
        if para:
            partes.append("to=" + cita(",".join(para)))
        partes += ["subject=" + cita(asunto), "body=" + cita(cuerpo)]
        if adjuntos:
            partes.append("attachment=" + cita(",".join(adjuntos)))
        orden = [programa, "-compose", ",".join(partes)]
    else:
        q = lambda v: urllib.parse.quote(v, safe="@")
        consulta = ["subject=" + q(asunto), "body=" + q(cuerpo)] + ["attach=" + q(x) for x in adjuntos]
        orden = [programa, "mailto:" + ",".join(q(d) for d in para) + "?" + "&".join(consulta)]
    hijo = subprocess.Popen(orden, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, close_fds=True)
    try:
        codigo = hijo.wait(timeout=5)
    except subprocess.TimeoutExpired:
        codigo = 0  # the program itself, now open with the message
    if codigo != 0:
        fallar("el programa de correo no pudo abrir el mensaje (código %d)" % codigo)
    return {"drafted": True, "to": texto(a.get("to"))}


def url_archivo(p):
    return "file://" + urllib.parse.quote(os.path.abspath(p))


# --- Requests -------------------------------------------------------------------------------------

def disponibles(_):
    apps = []
    programa = programa_suite()
    if programa is not None and uno_disponible():
        carpeta = os.path.dirname(os.path.realpath(programa))
        apps = [app for app, biblioteca in COMPONENTES if os.path.isfile(os.path.join(carpeta, biblioteca))]
    if compositor() is not None:
        apps.append("outlook")
    return {"apps": apps}


OPS = {
    "office.available": disponibles,
    "excel.read": excel_read,
    "excel.write": excel_write,
    "excel.create": excel_create,
    "word.read": word_read,
    "word.append": word_append,
    "word.create": word_create,
    "ppt.create": ppt_create,
    "outlook.draft": lambda a: correo(a, False),
    "outlook.send": lambda a: correo(a, True),
}


def main():
    try:
        peticion = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except Exception:
        responder({"error": "entrada JSON inválida"})
        return 1
    op = peticion.get("op") if isinstance(peticion, dict) and isinstance(peticion.get("op"), str) else ""
    args = peticion.get("args") if isinstance(peticion, dict) and isinstance(peticion.get("args"), dict) else {}
    if op not in OPS:
        responder({"error": "operación no soportada: " + op})
        return 1
    try:
        responder(OPS[op](args))
        return 0
    except Fallo as e:
        responder({"error": str(e)})
    except Exception as e:
        responder({"error": "la suite ofimática falló: " + mensaje(e)})
    return 1


if __name__ == "__main__":
    sys.exit(main())
)PY";

}  // namespace

// The same embedded text on every call. puente_office compares it with the stored file before
// running.
std::string_view script_office() { return kOfficePy; }

}  // namespace zova
