#!/usr/bin/env python3
"""Writes the clip catalogue (interface/voz/catalogo.json) and records every clip in both voices.

Run by hand when a clip's text changes; the recordings are committed so the build needs no speech
tools. Needs espeak-ng and lame (scripts/instalar.sh installs them).
    python3 scripts/voz-clips.py
"""
import json
import os
import subprocess
import tempfile

RAIZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'interface', 'voz')

VOCES = {
    'ulvo': {'modelo': 'espeak-ng', 'voz_origen': 'es+m3', 'genero': 'masculina', 'tono': '42'},
    'lumira': {'modelo': 'espeak-ng', 'voz_origen': 'es-419+f3', 'genero': 'femenina', 'tono': '58'},
}
INSTRUCCIONES = {
    'acuse': 'Tono cercano y seguro, a ritmo de conversación; se dirige a la persona.',
    'susurro': 'Más bajo y pausado, como quien piensa en voz alta; no se dirige a nadie.',
}
# id, tipo, disparador, texto. Nothing here says what the agent did or found: each phrase only
# accompanies an event that the screen is already showing.
CLIPS = [
    ('ack-01', 'acuse', 'turno_inicio', 'Perfecto, te entiendo. Voy a evaluarlo.'),
    ('ack-02', 'acuse', 'turno_inicio', 'Entendido. Me pongo con ello.'),
    ('ack-03', 'acuse', 'turno_inicio', 'De acuerdo, déjame verlo.'),
    ('ack-04', 'acuse', 'turno_inicio', 'Muy bien. Empiezo ahora.'),
    ('ack-05', 'acuse', 'turno_inicio', 'Vale, lo miro.'),
    ('ack-06', 'acuse', 'turno_inicio', 'Recibido. Voy a ello.'),
    ('ack-07', 'acuse', 'turno_inicio', 'Claro, dame un momento.'),
    ('ack-08', 'acuse', 'turno_inicio', 'Hecho, me pongo a pensarlo.'),
    ('ack-09', 'acuse', 'turno_inicio', 'Bien, vamos a verlo juntos.'),
    ('ack-10', 'acuse', 'turno_inicio', 'Te leo. Empiezo por lo primero.'),
    ('ack-11', 'acuse', 'turno_largo', 'Esto va a llevar un rato. Sigo trabajando.'),
    ('ack-12', 'acuse', 'turno_largo', 'Es un trabajo largo; te aviso cuando acabe.'),
    ('ack-13', 'acuse', 'turno_largo', 'Sigo en ello, no me olvido.'),
    ('ack-14', 'acuse', 'turno_inicio', 'Perfecto. Lo preparo.'),
    ('ack-15', 'acuse', 'turno_inicio', 'Muy bien, vamos allá.'),
    ('plan-01', 'susurro', 'plan', 'Primero, un plan.'),
    ('plan-02', 'susurro', 'plan', 'Vamos a ordenarlo por pasos.'),
    ('plan-03', 'susurro', 'plan', 'A ver cómo lo organizo.'),
    ('plan-04', 'susurro', 'plan', 'Paso a paso.'),
    ('plan-05', 'susurro', 'replan', 'Mmm… por aquí no era. Voy a probar de otra forma.'),
    ('plan-06', 'susurro', 'replan', 'Cambio de planes. Otra manera.'),
    ('raz-01', 'susurro', 'pensando', 'Déjame pensar.'),
    ('raz-02', 'susurro', 'pensando', 'Mmm…'),
    ('raz-03', 'susurro', 'pensando', 'A ver…'),
    ('raz-04', 'susurro', 'pensando', 'Un segundo.'),
    ('raz-05', 'susurro', 'pensando', 'Vamos a ver.'),
    ('raz-06', 'susurro', 'pensando', 'Pensándolo bien…'),
    ('raz-07', 'susurro', 'pensando', 'Veamos.'),
    ('arch-01', 'susurro', 'archivo_inicio', 'Preparo el archivo.'),
    ('arch-02', 'susurro', 'archivo_inicio', 'Vamos con el documento.'),
    ('arch-03', 'susurro', 'archivo_inicio', 'Empiezo el archivo.'),
    ('arch-04', 'susurro', 'archivo_inicio', 'Ahora el segundo archivo.'),
    ('arch-05', 'susurro', 'archivo_inicio', 'Otro documento más.'),
    ('arch-06', 'susurro', 'archivo_fin', 'El archivo ya está.'),
    ('arch-07', 'susurro', 'archivo_fin', 'Documento listo.'),
    ('arch-08', 'susurro', 'archivo_progreso', 'Sigo con el archivo.'),
    ('arch-09', 'susurro', 'archivo_inicio', 'Manos al documento.'),
    ('rag-01', 'susurro', 'rag', 'Busco en los documentos.'),
    ('rag-02', 'susurro', 'rag', 'Miro en la base de conocimiento.'),
    ('rag-03', 'susurro', 'rag', 'A ver qué hay sobre esto.'),
    ('rag-04', 'susurro', 'lee_archivo', 'Leo el archivo.'),
    ('rag-05', 'susurro', 'lee_archivo', 'Le echo un vistazo a esto.'),
    ('par-01', 'susurro', 'paralelo', 'Hago varias cosas a la vez.'),
    ('par-02', 'susurro', 'paralelo', 'Esto va en paralelo.'),
    ('fin-01', 'susurro', 'casi', 'Ya casi está listo.'),
    ('fin-02', 'susurro', 'casi', 'Queda poco.'),
    ('fin-03', 'susurro', 'casi', 'Casi lo tengo.'),
    ('fin-04', 'susurro', 'casi', 'Un momento más.'),
    ('err-01', 'susurro', 'error', 'Vaya. Algo no fue bien.'),
    ('err-02', 'susurro', 'error', 'Un tropiezo. Lo miro.'),
    ('err-03', 'susurro', 'permiso', 'Aquí no tengo permiso. Se lo digo.'),
]


def grabar(voz, cfg, clip, destino):
    velocidad = '165' if clip[1] == 'acuse' else '150'
    amplitud = '120' if clip[1] == 'acuse' else '70'
    with tempfile.NamedTemporaryFile(suffix='.wav') as wav:
        subprocess.run(['espeak-ng', '-v', cfg['voz_origen'], '-s', velocidad, '-p', cfg['tono'], '-a', amplitud,
                        '-w', wav.name, clip[3]], check=True)
        subprocess.run(['lame', '--quiet', '-m', 'm', '--resample', '22.05', '-b', '32', wav.name, destino],
                       check=True)


def main():
    catalogo = {
        '_nota': 'Clips grabados de las dos voces; scripts/voz-clips.py escribe este archivo y graba cada clip.',
        '_porque': [
            'Los avisos grabados no consumen nada: suenan mientras el asistente trabaja.',
            'Ningún clip afirma lo que el asistente hizo: acompañan hechos que la pantalla ya muestra.',
        ],
        'voces': {k: {'modelo': v['modelo'], 'voz_origen': v['voz_origen'], 'genero': v['genero']}
                  for k, v in VOCES.items()},
        'instrucciones': INSTRUCCIONES,
        'clips': [{'id': c[0], 'tipo': c[1], 'disparador': c[2], 'texto': c[3]} for c in CLIPS],
    }
    os.makedirs(RAIZ, exist_ok=True)
    with open(os.path.join(RAIZ, 'catalogo.json'), 'w', encoding='utf-8') as f:
        json.dump(catalogo, f, ensure_ascii=False, indent=2)
        f.write('\n')
    for voz, cfg in VOCES.items():
        carpeta = os.path.join(RAIZ, voz)
        os.makedirs(carpeta, exist_ok=True)
        for clip in CLIPS:
            grabar(voz, cfg, clip, os.path.join(carpeta, clip[0] + '.mp3'))


if __name__ == '__main__':
    main()
