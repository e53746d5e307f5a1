"""Caption phrases, caption scripts, crop expressions, names and progress:
the pure parts of `media` and `export`."""

import os
import random
import re
import subprocess
import time

import pytest

import engine as eng
from conftest import KIT

SCRIPTS = os.path.join(os.path.dirname(KIT), "scripts")


# ---------------------------------------------------------------- widths

def test_wide_reproduces_the_sample_row_and_counts_others_as_75():
    assert len(eng.WIDE) == 95
    assert [eng.char_wide(c) for c in " .ia0AMW"] == [24, 33, 27, 58, 67, 75, 93, 104]
    assert max(eng.WIDE) == eng.char_wide("W")
    assert [eng.char_wide(c) for c in "\té€\x7f"] == [75, 75, 75, 75]


def test_wide_matches_the_carried_font():
    proc = subprocess.run(["/usr/bin/python3", os.path.join(SCRIPTS, "caption-widths"), "--check"],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("texts, style, width", [
    (["ia"], "clean", 0.85),
    (["ia", "ia"], "clean", 1.94),  # the joining blank counts
    (["ia"], "bold", 0.28 + 0.75 + 0.5),  # upper-cased, plus half a size
    (["é"], "karaoke", 0.75),
])
def test_text_width(texts, style, width):
    assert eng.text_width(texts, style) == pytest.approx(width)


@pytest.mark.parametrize("style, W, H, fit", [
    ("bold", 1080, 1920, 1080 * 0.9 / 104),
    ("karaoke", 1080, 1080, 1080 * 0.9 / 92),
    ("clean", 1920, 1080, 1920 * 0.9 / 64),
    ("clean", 540, 960, 540 * 0.9 / 32),  # sizes shrink with the shorter side
])
def test_room(style, W, H, fit):
    assert eng.room(style, W, H) == pytest.approx(fit)


# ---------------------------------------------------------------- phrases

def spans(words, style, W=1080, H=1920):
    return [[w[2] for w in p.words] for p in eng.phrases(words, style, W, H)]


def timed(*texts, gap=0.05, length=0.3):
    out, t = [], 0.0
    for text in texts:
        out.append([round(t, 3), round(t + length, 3), text])
        t += length + gap
    return out


@pytest.mark.parametrize("words, style, expected", [
    # the word limit of each style
    (timed("a", "b", "c", "d", "e", "f"), "bold", [["a", "b", "c"], ["d", "e", "f"]]),
    (timed("a", "b", "c", "d", "e", "f"), "karaoke", [["a", "b", "c", "d"], ["e", "f"]]),
    (timed("a", "b", "c", "d", "e", "f"), "clean", [["a", "b", "c", "d", "e"], ["f"]]),
    # closing marks
    (timed("one,", "two;", "three:", "four!", "five?", "six.", "se"), "clean",
     [["one,"], ["two;"], ["three:"], ["four!"], ["five?"], ["six."], ["se"]]),
    # more than 20 characters with the next word (blanks not counted)
    (timed("abcdefgh", "abcdefgh", "abcd", "x"), "clean", [["abcdefgh", "abcdefgh", "abcd"], ["x"]]),
    (timed("abcdefgh", "abcdefgh", "abcde", "x"), "clean", [["abcdefgh", "abcdefgh"], ["abcde", "x"]]),
    # wider than the room with the next word: "NOBODY TELLS YOU" is 10.69 sizes, the room 9.35
    (timed("Nobody", "tells", "you"), "bold", [["Nobody", "tells"], ["you"]]),
    (timed("Nobody", "tells", "you"), "karaoke", [["Nobody", "tells", "you"]]),
    # a single word wider than the frame stands alone
    (timed("W" * 12, "a"), "bold", [["W" * 12], ["a"]]),
])
def test_phrase_closing_rules(words, style, expected):
    assert spans(words, style) == expected


@pytest.mark.parametrize("gap, expected", [(0.45, [["a", "b"]]), (0.46, [["a"], ["b"]])])
def test_a_pause_over_045_closes_the_phrase(gap, expected):
    assert spans(timed("a", "b", gap=gap), "bold") == expected


def test_phrase_times():
    words = [[0.0, 0.3, "The"], [0.35, 0.8, "secret"], [0.85, 1.2, "is"], [1.25, 1.6, "out."],
             [2.5, 2.9, "Wow"]]
    got = [(p.a, round(p.b, 3)) for p in eng.phrases(words, "bold", 1080, 1920)]
    # b: the next phrase's start, at most 0.6 s after the last word; 0.3 s after the very last
    assert got == [(0.0, 1.25), (1.25, 2.2), (2.5, 3.2)]


@pytest.mark.parametrize("texts, hi", [
    (["The", "secret", "is"], 1),
    (["you", "are", "in"], 1),  # all small: the longest, the last of equals
    (["Wait,", "really?", "Wow!"], 0),  # "really" is small; "wait" beats "wow" by length
    (["Big", "red", "dog"], 2),  # equal lengths: the last
    (["I'm", "gonna", "win"], 2),  # apostrophes kept, so "i'm" is small
    (["Ĳsland", "is"], 0),
])
def test_stressed_word(texts, hi):
    assert eng.stressed(texts) == hi


def test_caps_holds_every_style_with_cleaned_words():
    words = [[0.0, 0.3, "Hi{x},"], [0.4, 0.7, "\\there."]]
    got = eng.caps(words, 1080, 1920)
    assert list(got) == ["bold", "karaoke", "clean"]
    assert got["bold"] == [{"a": 0.0, "b": 0.4, "hi": 0, "w": [[0.0, "Hix"]]},
                           {"a": 0.4, "b": 1.0, "hi": 0, "w": [[0.4, "there"]]}]
    assert got["clean"][0] == {"a": 0.0, "b": 0.4, "hi": 0, "w": [[0.0, "Hix,"]]}
    assert got["clean"][1]["w"] == [[0.4, "there."]]
    assert list(got["karaoke"][0]) == ["a", "b", "hi", "w"]


# ---------------------------------------------------------------- text rules

@pytest.mark.parametrize("text, safe, bare", [
    ("plain", "plain", "plain"),
    ("a{\\b1}b\nc\r", "ab1bc", "ab1bc"),
    ("end.,;:", "end.,;:", "end"),
    ("what?!", "what?!", "what?!"),
    ("x.}", "x.", "x."),  # the marks are taken from the end before the braces go
])
def test_safe_and_bare(text, safe, bare):
    assert (eng.safe(text), eng.bare(text)) == (safe, bare)


@pytest.mark.parametrize("text, expected", [
    ("Four five sixxxx seven eight nines", "Four five sixxxx\\Nseven eight nines"),  # 33 chars, 6 words
    ("Twenty one characters", "Twenty one characters"),  # 21 characters stay
    ("Twenty two characters!", "Twenty two\\Ncharacters!"),
    ("Twentytwocharacters ab", "Twentytwocharacters ab"),  # two words stay
    ("aaaaaaaaaa bb cccccccccc", "aaaaaaaaaa\\Nbb cccccccccc"),  # 3 against 3: the first boundary
])
def test_two_line_rule(text, expected):
    assert eng.two_lines(text) == expected


@pytest.mark.parametrize("t, text", [
    (0, "0:00:00.00"), (3.5, "0:00:03.50"), (-1, "0:00:00.00"), (59.996, "0:01:00.00"),
    (61.25, "0:01:01.25"), (3723.456, "1:02:03.46"), (36000, "10:00:00.00"),
])
def test_ass_time(t, text):
    assert eng.ass_time(t) == text


# ---------------------------------------------------------------- scripts

HEAD_9_16 = """[Script Info]
ScriptType: v4.00+
PlayResX: 1080
PlayResY: 1920
WrapStyle: 0
ScaledBorderAndShadow: yes

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, \
Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, \
MarginV, Encoding
Style: Bold,Inter,104,&H00EFF2F2,&H00EFF2F2,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,5,0,2,60,60,460,1
Style: BoldHi,Inter,104,&H000C0B0B,&H000C0B0B,&H002EFFC8,&H002EFFC8,-1,0,0,0,100,100,0,0,3,9,0,2,60,60,460,1
Style: Karaoke,Inter,92,&H00EFF2F2,&H00EFF2F2,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,5,0,2,60,60,460,1
Style: Clean,Inter,64,&H00EFF2F2,&H00EFF2F2,&H50000000,&H00000000,-1,0,0,0,100,100,0,0,1,2,0,2,60,60,460,1
Style: Hook,Inter,72,&H000C0B0B,&H000C0B0B,&H00EFF2F2,&H00EFF2F2,-1,0,0,0,100,100,0,0,3,16,0,8,80,80,288,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
"""

CLIP = {"id": "c1", "start": 10.0, "end": 14.0, "title": "The secret is out",
        "words": [[0.0, 0.3, "The"], [0.35, 0.8, "secret"], [0.85, 1.2, "is"], [1.25, 1.6, "out."],
                  [2.5, 2.9, "Wow"]],
        "format": "9:16"}

LIME, WHITE = "{\\c&H2EFFC8&}", "{\\c&HEFF2F2&}"

SCRIPTS_BY_STYLE = {
    ("bold", True): [
        "Dialogue: 2,0:00:00.00,0:00:03.00,Hook,,0,0,0,,{\\fad(0,160)}The secret is out",
        "Dialogue: 0,0:00:00.00,0:00:01.25,Bold,,0,0,0,,THE\\h{\\rBoldHi}\\hSECRET\\h{\\r}\\hIS",
        "Dialogue: 0,0:00:01.25,0:00:02.20,Bold,,0,0,0,,{\\rBoldHi}\\hOUT\\h{\\r}",
        "Dialogue: 0,0:00:02.50,0:00:03.20,Bold,,0,0,0,,{\\rBoldHi}\\hWOW\\h{\\r}",
    ],
    ("karaoke", False): [
        "Dialogue: 0,0:00:00.00,0:00:00.35,Karaoke,,0,0,0,,%sthe %ssecret %sis %sout" % (LIME, WHITE, WHITE, WHITE),
        "Dialogue: 0,0:00:00.35,0:00:00.85,Karaoke,,0,0,0,,%sthe %ssecret %sis %sout" % (LIME, LIME, WHITE, WHITE),
        "Dialogue: 0,0:00:00.85,0:00:01.25,Karaoke,,0,0,0,,%sthe %ssecret %sis %sout" % (LIME, LIME, LIME, WHITE),
        "Dialogue: 0,0:00:01.25,0:00:02.20,Karaoke,,0,0,0,,%sthe %ssecret %sis %sout" % (LIME, LIME, LIME, LIME),
        "Dialogue: 0,0:00:02.50,0:00:03.20,Karaoke,,0,0,0,,%swow" % LIME,
    ],
    ("clean", False): [
        "Dialogue: 0,0:00:00.00,0:00:02.20,Clean,,0,0,0,,The secret is out.",
        "Dialogue: 0,0:00:02.50,0:00:03.20,Clean,,0,0,0,,Wow",
    ],
    ("off", True): [
        "Dialogue: 2,0:00:00.00,0:00:03.00,Hook,,0,0,0,,{\\fad(0,160)}The secret is out",
    ],
}


@pytest.mark.parametrize("style, hook", list(SCRIPTS_BY_STYLE))
def test_caption_script_byte_for_byte(style, hook):
    expected = HEAD_9_16 + "\n".join(SCRIPTS_BY_STYLE[(style, hook)]) + "\n"
    assert eng.caption_script(CLIP, 1080, 1920, style, hook) == expected


@pytest.mark.parametrize("style, hook, clip", [
    ("off", False, CLIP),
    ("Bold", False, CLIP),  # style names are exact
    ("off", True, dict(CLIP, title="")),
    ("bold", False, dict(CLIP, words=[])),
])
def test_no_rows_no_script(style, hook, clip):
    assert eng.caption_script(clip, 1080, 1920, style, hook) is None


@pytest.mark.parametrize("W, H, low, top", [(1080, 1080, 108, 162), (1920, 1080, 108, 162), (1080, 1920, 460, 288)])
def test_style_margins_by_shape(W, H, low, top):
    rows = eng.style_rows(W, H)
    assert [r.split(",")[0] for r in rows] == ["Style: Bold", "Style: BoldHi", "Style: Karaoke", "Style: Clean",
                                               "Style: Hook"]
    assert [int(r.split(",")[-2]) for r in rows] == [low] * 4 + [top]


@pytest.mark.parametrize("length, until", [(2.5, "0:00:02.50"), (10, "0:00:03.00")])
def test_hook_lasts_three_seconds_at_most(length, until):
    clip = dict(CLIP, end=CLIP["start"] + length)
    (row,) = eng.caption_script(clip, 1080, 1920, "off", True).splitlines()[-1:]
    assert row.startswith("Dialogue: 2,0:00:00.00,%s,Hook," % until)


def test_hook_title_is_made_safe_and_broken_in_two():
    clip = dict(CLIP, title="Four {five} sixxxx\\ seven eight nines")
    row = eng.caption_script(clip, 1080, 1920, "off", True).splitlines()[-1]
    assert row.endswith(",,{\\fad(0,160)}Four five sixxxx\\Nseven eight nines")


def test_a_word_wider_than_the_frame_gets_a_smaller_size():
    # "WWWWWWWWWWWW" in bold is 12 x 1.04 + 0.5 = 12.98 sizes against a room of 9.346: 104 x 0.72 = 74
    clip = dict(CLIP, words=[[0.0, 1.0, "W" * 12]])
    row = eng.caption_script(clip, 1080, 1920, "bold", False).splitlines()[-1]
    assert row.endswith(",,{\\fs74}{\\rBoldHi}{\\fs74}\\hWWWWWWWWWWWW\\h{\\r}{\\fs74}")
    # 24 x 1.04 = 24.96 against 15.19 in clean: 64 x 0.608 = 38
    clip = dict(CLIP, words=[[0.0, 1.0, "W" * 24]])
    row = eng.caption_script(clip, 1080, 1920, "clean", False).splitlines()[-1]
    assert row.endswith(",,{\\fs38}" + "W" * 24)
    clip = dict(CLIP, words=[[0.0, 1.0, "W" * 8]])
    assert "\\fs" not in eng.caption_script(clip, 1080, 1920, "bold", False)


def test_caption_rows_come_in_time_order_after_the_hook():
    clip = dict(CLIP, words=[[2.0, 2.2, "later."], [0.5, 0.7, "sooner."]])
    rows = eng.caption_script(clip, 1080, 1920, "clean", True).splitlines()
    assert [r.split(",")[1] for r in rows[-3:]] == ["0:00:00.00", "0:00:00.50", "0:00:02.00"]
    assert rows[-3].split(",")[3] == "Hook"


# ---------------------------------------------------------------- crop path

NINE = [[0, 0.3], [1, 0.3], [2, 0.4], [3, 0.5], [4.998, 0.5], [5.0, 0.8], [5.0, 0.6], [7, 0.75], [8, 0.7]]


@pytest.mark.parametrize("pts, expr", [
    ([[0, 0.5]], "0.5000"),
    ([[0, 0.3], [2.5, 0.7]], "if(lt(t,2.500),(0.3000+(0.40000)*clip((t-0.000)/2.500,0,1)),0.7000)"),
    (NINE,
     "if(lt(t,8.000),"
     "if(lt(t,4.998),"
     "if(lt(t,2.000),"
     "if(lt(t,1.000),0.3000,(0.3000+(0.10000)*clip((t-1.000)/1.000,0,1))),"
     "if(lt(t,3.000),(0.4000+(0.10000)*clip((t-2.000)/1.000,0,1)),0.5000)),"
     "if(lt(t,5.000),"
     "if(lt(t,5.000),(0.5000+(0.30000)*clip((t-4.998)/0.002,0,1)),0.6000),"
     "if(lt(t,7.000),(0.6000+(0.15000)*clip((t-5.000)/2.000,0,1)),"
     "(0.7500+(-0.05000)*clip((t-7.000)/1.000,0,1))))),"
     "0.7000)"),
])
def test_path_expr(pts, expr):
    assert eng.path_expr(pts) == expr


def evaluate(expr, t):
    """Evaluates a crop expression the way ffmpeg does, for the few functions it uses."""
    code = re.sub(r"\b(if|lt|clip)\(", r"_\1(", expr)
    funcs = {"_if": lambda c, a, b: a if c else b, "_lt": lambda a, b: a < b,
             "_clip": lambda v, lo, hi: min(max(v, lo), hi), "t": t}
    return eval(code, {"__builtins__": {}}, funcs)


def test_path_expr_follows_the_path_and_stays_shallow():
    rng = random.Random(7)
    pts, t = [], 0.0
    for _ in range(200):
        pts.append([round(t, 3), round(rng.uniform(0.2, 0.8), 4)])
        t += rng.choice((0.002, 1.0, 1.0, 2.0))
    expr = eng.path_expr(pts)
    depth = max(len(re.findall(r"if\(", expr[:i])) - expr[:i].count(")") for i in range(len(expr)))
    assert depth <= 12
    for s in [-1, 0, 0.5, 3.3, 77.7, t / 2, pts[-1][0] - 0.0005, pts[-1][0], t + 5]:
        assert evaluate(expr, s) == pytest.approx(eng.where(pts, s), abs=0.0002), s


@pytest.mark.parametrize("clip, start", [
    # 9:16 from 1920 x 1080: a band of 0.31641 of the width, the whole height
    ({"format": "9:16", "w": 1920, "h": 1080, "fps": 29.97, "pts": [[0, 0.4]]},
     "crop=w=iw*0.31641:h=ih*1.00000:x='iw*((0.4000)-0.15820)':y=(ih-oh)/2,"
     "scale=1080:1920:flags=lanczos,setsar=1,fps=29.97"),
    # 16:9 from 16:9 crops nothing
    ({"format": "16:9", "w": 1280, "h": 720, "fps": 25, "pts": [[0, 0.5]]},
     "crop=w=iw*1.00000:h=ih*1.00000:x='iw*((0.5000)-0.50000)':y=(ih-oh)/2,"
     "scale=1920:1080:flags=lanczos,setsar=1,fps=25"),
    # 1:1 from a tall source: the whole width, a band of the height
    ({"format": "1:1", "w": 1080, "h": 1920, "fps": 23.976, "pts": [[0, 0.5]]},
     "crop=w=iw*1.00000:h=ih*0.56250:x='iw*((0.5000)-0.50000)':y=(ih-oh)/2,"
     "scale=1080:1080:flags=lanczos,setsar=1,fps=23.976"),
])
def test_picture_filter(clip, start):
    assert eng.picture_filter(clip) == start


# ---------------------------------------------------------------- names and folders

@pytest.mark.parametrize("text, name", [
    ("Why did it work?", "Why did it work"),
    ('a/b\\c:d*e?f"g<h>i|j#k', "a b c d e f g h i j k"),
    ("  tabs\tand\nlines\x01here  ", "tabs and lines here"),
    ("...dots. .", "dots"),
    ("?", "Clip"),
    ("", "Clip"),
    ("x" * 80, "x" * 70),
    ("Ünïcode — kept", "Ünïcode — kept"),
])
def test_clean_name(text, name):
    assert eng.clean_name(text) == name


@pytest.mark.parametrize("title, n, of, taken, name", [
    ("Same?", 1, 1, [], "Same.mp4"),
    ("Same?", 2, 3, [], "02 Same.mp4"),
    ("Same", 1, 1, ["Same.mp4"], "Same 2.mp4"),
    ("Same", 1, 1, ["Same.mp4", "Same 2.mp4"], "Same 3.mp4"),
    ("Same", 1, 2, ["Same.mp4", "01 Same.mp4"], "01 Same 2.mp4"),
    ("", 11, 12, [], "11 Clip.mp4"),
])
def test_target_name(title, n, of, taken, name):
    assert eng.target_name(title, n, of, lambda x: x in taken) == name


SMILE, THUMB, FAMILY, FLAG = "\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F468\u200d\U0001F469\u200d\U0001F467", \
    "\U0001F1EE\U0001F1F1"


@pytest.mark.parametrize("title, n, of, taken, name", [
    (SMILE * 70, 1, 1, [], SMILE * 62 + ".mp4"),  # 280 bytes in 70 characters
    (SMILE * 70, 1, 1, [SMILE * 62 + ".mp4"], SMILE * 62 + " 2.mp4"),
    (SMILE * 70, 3, 4, [], "03 " + SMILE * 62 + ".mp4"),  # 255 bytes with the number
    ("abc" + SMILE * 62, 1, 1, [], "abc" + SMILE * 62 + ".mp4"),  # exactly 255 bytes: kept whole
    ("abc" + SMILE * 62, 1, 1, ["abc" + SMILE * 62 + ".mp4"], "abc" + SMILE * 61 + " 2.mp4"),
    ("abcd" + THUMB * 33, 1, 1, [], "abcd" + THUMB * 30 + ".mp4"),  # no hand without its skin tone
    (SMILE * 61 + "e\u0301" * 3, 1, 1, [], SMILE * 61 + "e\u0301" * 2 + ".mp4"),  # no letter without its accent
    (SMILE * 59 + "ab" + FAMILY * 2, 1, 1, [], SMILE * 59 + "ab.mp4"),  # the family whole or not at all
    ("abcd" + SMILE * 60 + FLAG * 2, 1, 1, [], "abcd" + SMILE * 60 + ".mp4"),  # no half flag
    ("你好" * 35, 1, 1, [], "你好" * 35 + ".mp4"),  # 210 bytes: fits
    (SMILE * 62 + " ." + SMILE, 1, 1, [], SMILE * 62 + ".mp4"),  # no blank or dot left at the cut
], ids=["emoji", "emoji-counter", "emoji-number", "at-limit", "at-limit-counter", "skin-tone", "accent",
        "family", "flag", "cjk", "blank-dot"])
def test_target_names_fit_the_file_system(title, n, of, taken, name):
    got = eng.target_name(title, n, of, lambda x: x in taken)
    assert got == name
    assert len(got.encode()) <= 255


def test_the_clips_folder_name_fits_the_file_system():
    folder = eng.out_folder("auto", "/jobs/j1", SMILE * 70 + ".mp4", "/home/me")
    assert folder == "/home/me/Movies/Talvenoro Clips/" + SMILE * 63


@pytest.mark.parametrize("out, folder", [
    ("canvas", "/jobs/j1/canvas"),
    ("auto", "/home/me/Movies/Talvenoro Clips/Talk show 2"),
    ("~/Desktop/out", "/home/me/Desktop/out"),
    ("/srv/clips", "/srv/clips"),
])
def test_out_folder(out, folder):
    assert eng.out_folder(out, "/jobs/j1", "Talk: show #2", home_dir="/home/me") == folder


# ---------------------------------------------------------------- progress

@pytest.mark.parametrize("text, length, v", [
    ("out_time_us=1500000\n", 3.0, 50.0),
    ("out_time_us=1234567", 10.0, 12.3),
    ("out_time_us=9000000", 3.0, 100.0),
    ("out_time_us=-5000", 3.0, 0.0),
    ("out_time_us=N/A", 3.0, None),
    ("out_time_ms=1500000", 3.0, None),
    ("frame=12", 3.0, None),
    ("out_time_us=100", 0, 100.0),
])
def test_out_percent(text, length, v):
    assert eng.out_percent(text, length) == v


def test_progress_is_reported_at_most_every_04_seconds():
    now = [0.0]
    gate = eng.Every(0.4, clock=lambda: now[0])
    seen = []
    for t in (10.0, 10.1, 10.39, 10.41, 10.5, 10.8, 10.82, 12.0):
        now[0] = t
        if gate.due():
            seen.append(t)
    assert seen == [10.0, 10.41, 10.82, 12.0]


@pytest.mark.parametrize("err, message", [
    ("[AVFilterGraph @ 0x55] No such filter: 'ass'\nError reinitializing filters!\n",
     "captions need the full version of ffmpeg on this computer"),
    ("first\n/x/video.mp4: No such file or directory\n",
     "the clip could not be exported: /x/video.mp4: No such file or directory"),
    ("", "the clip could not be exported: stopped early"),
    ("E" * 300, "the clip could not be exported: " + "E" * 200),
])
def test_export_failure(err, message):
    with pytest.raises(eng.Stop) as stop:
        eng.run_export(["/bin/sh", "-c", 'printf %s "$0" >&2; exit 1', err], lambda text: None)
    assert str(stop.value) == message


# ---------------------------------------------------------------- tool arguments

def test_media_and_export_arguments():
    clip = {"start": 1.2, "end": 4.5}
    assert eng.media_argv("ffmpeg", "/v.mp4", clip, 1.2, 29.97, "/j/c1.part.mp4") == [
        "ffmpeg", "-y", "-loglevel", "error", "-ss", "0.000", "-t", "6.500", "-i", "/v.mp4", "-t", "6.500",
        "-map", "0:v:0", "-map", "0:a:0", "-vf", "scale='min(1920,iw)':-2,fps=29.97", "-c:v", "libx264",
        "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-ar", "48000",
        "-ac", "2", "-b:a", "160k", "-movflags", "+faststart", "/j/c1.part.mp4"]
    assert eng.export_argv("ffmpeg", "rel.mp4", clip, "VF", "/j/c1.export.mp4") == [
        "ffmpeg", "-y", "-loglevel", "error", "-progress", "pipe:1", "-ss", "1.200", "-t", "3.300",
        "-i", "file:rel.mp4", "-t", "3.300", "-map", "0:v:0", "-map", "0:a:0", "-vf", "VF", "-c:v", "libx264",
        "-preset", "medium", "-crf", "19", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "48000", "-b:a", "192k",
        "-movflags", "+faststart", "/j/c1.export.mp4"]


def test_copy_fonts_copies_the_inter_files_once(tmp_path):
    engine_dir = tmp_path / "kit"
    engine_dir.mkdir()
    (engine_dir / "Inter-Bold.ttf").write_bytes(b"bold")
    (engine_dir / "Inter-Black.ttf").write_bytes(b"black")
    (engine_dir / "Other.ttf").write_bytes(b"other")
    job = tmp_path / "job"
    job.mkdir()
    eng.copy_fonts(str(job), str(engine_dir))
    assert sorted(os.listdir(job / "fonts")) == ["Inter-Black.ttf", "Inter-Bold.ttf"]
    (job / "fonts" / "Inter-Bold.ttf").write_bytes(b"kept")
    eng.copy_fonts(str(job), str(engine_dir))
    assert (job / "fonts" / "Inter-Bold.ttf").read_bytes() == b"kept"


def test_line_reader_reads_both_outputs_without_stalling():
    seen = []
    script = "head -c 300000 /dev/zero | tr '\\0' e >&2; echo out_time_us=1; echo 'caf\\303\\251'; exit 3"
    ran = eng.run_tool(["/bin/sh", "-c", script], None, read=eng.lines_to(seen.append))
    assert seen == ["out_time_us=1\n", "caf\u00e9\n"]
    assert (ran.code, ran.err) == (3, "e" * 300000)


def test_run_takes_the_tool_down_when_the_reader_fails(tmp_path):
    def fail(text):
        raise BrokenPipeError("nobody is reading")
    pid_file = tmp_path / "pid"
    began = time.monotonic()
    with pytest.raises(BrokenPipeError):
        eng.run_tool(["/bin/sh", "-c", 'echo $$ > "$0"; echo out_time_us=1; exec sleep 30', str(pid_file)],
                     None, read=eng.lines_to(fail))
    with pytest.raises(ProcessLookupError):  # killed and reaped
        os.kill(int(pid_file.read_text()), 0)
    assert time.monotonic() - began < 15  # not left to sleep its 30 s out
    assert not eng._children
