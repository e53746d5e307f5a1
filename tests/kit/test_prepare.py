"""The analysis behind `prepare`: words, loudness, sentences, moment search
and titles, as pure functions of plain data."""

import wave

import pytest

import engine as eng

S = eng.Sentence


def item(text, start, end):
    return {"offsets": {"from": start, "to": end}, "text": text}


# ---------------------------------------------------------------- words

def test_whisper_words_skip_marks_join_punctuation_and_bound_lengths():
    doc = {"result": {"language": "de"}, "transcription": [
        item(",", 0, 100),            # nothing before it: a word of its own
        item(" Hello", 200, 520),
        item(",", 520, 560),          # joined onto "Hello"
        item(" [MUSIC]", 600, 900), item("(laughs)", 900, 1000), item("♪", 1000, 1100),
        item("*sigh*", 1100, 1200), item("   ", 1200, 1300), item("la ♪", 1300, 1400),
        item(" world", 1500, 1510),   # shorter than 0.08 s: stretched
        item(" on", 1600, 1500),      # ends before it starts
        item(" loooong", 2000, 9000),  # longer than 2 s: cut
        item("...", 9000, 9100),
        item(" it's", 9123, 9456.7),
        item("_", 9500, 9600),       # an underscore counts as a word character
    ]}
    words, lang = eng.whisper_words(doc)
    assert words == [
        [0.0, 0.1, ","],
        [0.2, 0.52, "Hello,"],
        [1.5, 1.58, "world"],
        [1.6, 1.68, "on"],
        [2.0, 4.0, "loooong..."],
        [9.123, 9.457, "it's"],
        [9.5, 9.6, "_"],
    ]
    assert lang == "de"


@pytest.mark.parametrize("doc, lang", [
    ({"transcription": []}, "en"),
    ({"result": {}, "transcription": []}, "en"),
    ({"result": {"language": ""}}, "en"),
    ({"result": {"language": "fi"}}, "fi"),
])
def test_whisper_language_defaults_to_english(doc, lang):
    assert eng.whisper_words(doc) == ([], lang)


# ---------------------------------------------------------------- loudness

def test_window_levels_keep_whole_windows_and_count_a_short_end_as_one():
    levels = [list(x) for x in eng.window_levels([[3, 4, 3, 4, 9], [2, 2], []], 4)]
    assert levels[0] == pytest.approx([12.5 ** 0.5])  # the remainder 9 is dropped
    assert levels[1] == pytest.approx([2.0])
    assert len(levels) == 2


@pytest.mark.parametrize("levels, curve", [
    # log10(rms + 10) gives 1, 2, 3; p10 = 1.2, p98 = 2.96
    ([[0, 90], [990]], [0.0, 0.8 / 1.76, 1.8 / 1.76]),
    ([[5, 5, 5]], [0.0, 0.0, 0.0]),  # flat: spread by 0.001, all 0
    ([], [0.0]),                      # no windows: a single 0
    # p10 = 1, p98 = 2: far above that is held at 1.3
    ([[0] * 50 + [90] * 49 + [99990]], [0.0] * 50 + [1.0] * 49 + [1.3]),
    ([[0, 90, 990, 9990]], [0.0, 0.7 / 2.64, 1.7 / 2.64, 2.7 / 2.64]),
])
def test_level_curve(levels, curve):
    assert eng.level_curve(levels) == pytest.approx(curve)


def write_wav(path, samples, rate=16000):
    import numpy
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(numpy.asarray(samples, dtype="<i2").tobytes())


def test_loudness_reads_the_sound_in_blocks_of_half_second_windows(tmp_path):
    quiet, loud = [0] * 8000, [1000, -1000] * 4000
    path = tmp_path / "audio.wav"
    write_wav(path, quiet + loud + quiet + loud[:4000])  # 1.75 s
    curve = eng.loudness(str(path))
    assert len(curve) == 3  # one block: the last quarter second is dropped
    assert curve[1] > curve[0] == curve[2] == 0.0
    by_window = eng.loudness(str(path), windows=1)
    assert len(by_window) == 4  # blocks of one window: the short end counts as one
    assert by_window[3] == pytest.approx(by_window[1])


# ---------------------------------------------------------------- sentences

def words_of(*texts, gap=0.1, length=0.3):
    out, t = [], 0.0
    for text in texts:
        out.append([round(t, 3), round(t + length, 3), text])
        t += length + gap
    return out


@pytest.mark.parametrize("words, texts", [
    (words_of("Hello", "world.", "Next", "one"), ["Hello world.", "Next one"]),
    (words_of("Really?", "Yes!", "Well…", "ok"), ["Really?", "Yes!", "Well…", "ok"]),
    (words_of('said."', "then", "(done.)", "x", "it's.'", "y"), ['said."', "then (done.)", "x it's.'", "y"]),
    (words_of('two.")', "closers"), ['two.") closers']),  # only one closing mark may follow
    (words_of("a.b", "c"), ["a.b c"]),
    ([], []),
])
def test_sentences_end_at_marks(words, texts):
    assert [s.text for s in eng.sentences(words)] == texts


def test_sentences_end_at_long_pauses_and_at_32_words():
    pause = [[0, 1, "one"], [1.9, 2.0, "two"], [2.91, 3.0, "three"]]  # 0.9 s stays, 0.91 s ends
    got = eng.sentences(pause)
    assert [(s.a, s.b, s.text, s.n) for s in got] == [(0, 2.0, "one two", 2), (2.91, 3.0, "three", 1)]
    many = eng.sentences(words_of(*(["w"] * 70)))
    assert [s.n for s in many] == [32, 32, 6]


# ---------------------------------------------------------------- search

@pytest.mark.parametrize("dur, want", [(600, 3), (1560, 6), (1800, 8), (3600, 15), (5000, 15), (10, 3)])
def test_want_rounds_halves_to_even(dur, want):
    assert eng.want_count(dur) == want


@pytest.mark.parametrize("length, dur, bounds", [
    ("60", 20, (10, 60)),      # lo capped at half the duration
    ("auto", 3600, (18, 58)),
    ("30", 3600, (12, 29.5)),
    ("90", 100, (50, 90)),
    ("45", 3600, (18, 58)),    # unknown lengths search as auto
    ("auto", 4, (3, 58)),
])
def test_clip_range(length, dur, bounds):
    assert eng.clip_range(length, dur) == bounds


@pytest.mark.parametrize("a, b, expected", [
    (0, 1, [0, 1]), (0.4, 0.6, [0]), (1.2, 1.2, [2]), (1.5, 4, [3, 4, 5, 6, 7]), (4.5, 6, []),
])
def test_curve_window(a, b, expected):
    assert list(eng.curve_window(list(range(9)), a, b)) == expected


@pytest.mark.parametrize("texts, gaps, i, value", [
    # fewer than 6 words: the next sentence's text joins the hook
    (["Hi there.", "What is the secret?"], [1.0], 0, 0.55),
    (["Hi there my dear old friend.", "What is the secret?"], [1.0], 0, 0.0),
    (["Hi there.", "What is the secret?"], [1.0], 1, 0.55),
    # weak opener, digit, "you"; "mistakes" is not "mistake"
    (["So you made 3 mistakes today"], [], 0, -0.05),
    (["Your worst and best and biggest days"], [], 0, 0.7),  # hook matches capped at 0.6
    # carrying on an unfinished sentence right away costs 0.15
    (["we were talking about", "the biggest mistake ever made by me"], [0.05], 1, 0.45),
    (["we were talking about", "the biggest mistake ever made by me"], [0.2], 1, 0.6),
    (["we were talking about it.", "the biggest mistake ever made by me"], [0.05], 1, 0.6),
    (["This is what if the reason", "x"], [1.0], 0, 0.6 - 0.3),  # phrases count; "this is" is weak
])
def test_hook_value(texts, gaps, i, value):
    S, t = [], 0.0
    for k, text in enumerate(texts):
        S.append(eng.Sentence(t, t + 2.0, text, len(text.split())))
        t += 2.0 + (gaps[k] if k < len(gaps) else 0)
    assert eng.hook_value(S, i) == pytest.approx(value)


PLAIN = " ".join(["word"] * 57) + " end."  # 58 words, nothing to catch the ear


@pytest.mark.parametrize("kind, curve, v", [
    # hook 0, rich 0, end 0.6 + 0.4, pace 1 (2.9 words a second), talk 1
    ("podcast", [0.5] * 80, 0.82 * 0.36),
    # the stretch's window is all 1 over a mean of 0.5: peak 0.8
    ("gaming", [1.0] * 40 + [0.0] * 40, 0.58 * 0.36 + 0.42 * 0.8),
    ("sports", [1.0] * 40 + [0.0] * 40, 0.5 * 0.36 + 0.5 * 0.8),
    ("podcast", [0.5] * 10, 0.82 * 0.36),  # the curve does not reach: no peak
])
def test_stretch_score(kind, curve, v):
    got = eng.stretches([S(0.0, 20.0, PLAIN, 58)], curve, 18, 58, eng.SHARE.get(kind, eng.SPEECH_SHARE))
    assert [(c.start, c.end, c.first, c.last) for c in got] == [(0.0, 20.0, 0, 0)]
    assert got[0].v == pytest.approx(v)


def test_stretches_span_whole_sentences_within_the_range():
    S_ = [S(k * 10.0, k * 10.0 + 9.0, "w%d." % k, 1) for k in range(6)]
    got = eng.stretches(S_, [0.5] * 120, 18, 40, 0.18)
    # lengths from sentence i to j are 10 (j - i) + 9: 19, 29 and 39 fit
    assert [(c.first, c.last) for c in got] == [(i, j) for i in range(6) for j in range(i + 1, i + 4) if j < 6]
    assert got[0].text == "w0. w1."


def test_moments_of_a_20_s_video_with_length_60_reach_down_to_10_s():
    def run(end):
        words = [[k * end / 29, k * end / 29 + 0.1, "w"] for k in range(28)] + [[end - 0.1, end, "end."]]
        return eng.moments(20.0, "60", "podcast", words, eng.sentences(words), [0.0] * 40)
    found, want = run(10.0)
    assert want == 3
    assert [(m["start"], m["end"]) for m in found] == [(0.0, 10.45)]
    assert run(9.9)[0] == []


def loud_curve(n, peaks):
    curve = [0.0] * n
    for at, v in peaks.items():
        curve[at] = v
    return curve


@pytest.mark.parametrize("kind, n_words, loud", [
    ("podcast", 0, True),       # under 0.35 words a second
    ("podcast", 34, True),
    ("podcast", 35, False),     # not fewer than 100 x 0.35
    ("talking", 35, False),
    ("gaming", 60, True),
    ("sports", 60, True),
])
def test_loud_windows_only_for_loud_kinds_or_little_speech(kind, n_words, loud):
    words = [[k * 2.5 + 0.1, k * 2.5 + 0.3, "w"] for k in range(n_words)]
    found, _ = eng.moments(100.0, "auto", kind, words, [], loud_curve(200, {60: 1.3}))
    assert bool(found) == loud


def test_loud_window_places_and_scores():
    curve = loud_curve(200, {60: 1.3, 199: 1.2, 10: 1.0})
    words = [[31.0, 31.2, "goal"], [40.0, 40.2, "late"]]
    got = eng.loud_windows(words, curve, 100.0, 18, 58, "sports")
    span = (18 + 43) / 2  # 30.5
    assert len(got) == 200  # every value, at most 400, loudest first
    first = got[0]
    assert (first.start, first.end) == (pytest.approx(30 - 0.62 * span), pytest.approx(30 - 0.62 * span + span))
    assert first.text == "goal late" and first.first is None
    mean = sum(curve) / 200
    # its window holds 61 values, three of them above 0; the 92nd percentile is 0
    assert first.v == pytest.approx(0.30 + 0.55 * min(max((0 - mean) * 1.5, 0), 1))
    assert got[1].start == pytest.approx(100 - span)  # held inside the video
    assert got[2].start == 0.0
    podcast = eng.loud_windows(words, curve, 100.0, 18, 58, "podcast")
    assert podcast[0].v == pytest.approx(first.v - 0.12)
    # equal values keep their order in time
    flat = eng.loud_windows([], [0.5] * 10, 5.0, 3, 58, "gaming")
    assert [c.start for c in flat] == sorted(c.start for c in flat)


def cand(v, start, end):
    return eng.Candidate(v, start, end, "")


@pytest.mark.parametrize("cands, most, kept", [
    # an overlap of exactly a second is refused; 0.99 s is kept
    ([cand(0.9, 0, 20), cand(0.8, 19, 40)], 6, [0]),
    ([cand(0.9, 0, 20), cand(0.8, 19.01, 40)], 6, [0, 1]),
    ([cand(0.8, 19.01, 40), cand(0.9, 0, 20)], 6, [1, 0]),
    # equal scores keep the order they were made in
    ([cand(0.5, 0, 10), cand(0.5, 20, 30), cand(0.5, 40, 50)], 6, [0, 1, 2]),
    # the search stops once enough are kept
    ([cand(0.5, 0, 10), cand(0.6, 20, 30), cand(0.7, 40, 50)], 2, [2, 1]),
    # one inside another
    ([cand(0.9, 0, 60), cand(0.8, 10, 20)], 6, [0]),
])
def test_select(cands, most, kept):
    assert [cands.index(c) for c in eng.select(cands, most)] == kept


def test_moment_records_pad_into_the_pauses():
    S_ = [S(0.0, 5.0, "One two three.", 3), S(5.5, 25.0, "Four five six.", 3), S(25.1, 30.0, "Seven.", 1)]
    kept = [eng.Candidate(0.5, 5.5, 25.0, "Four five six.", 1, 1),
            eng.Candidate(1.0, 0.0, 30.0, "One two three. Four five six. Seven.", 0, 2),
            eng.Candidate(0.375, 0.3, 40.0, "", None, None),
            eng.Candidate(0.2, 10.0, 20.0, "x" * 1500, None, None)]
    got = eng.moment_records(kept, S_, 40.0, "gaming")
    assert [list(m) for m in got] == [["id", "start", "end", "score", "title", "text"]] * 4
    assert [(m["id"], m["start"], m["end"], m["score"]) for m in got] == [
        ("c1", 5.3, 25.05, 74),   # half the 0.5 s pause, capped at 0.2 s; at least 0.05 s after
        ("c2", 0.0, 30.45, 98),   # score held at 98; the end gets 0.45 s of the 10 s left
        ("c3", 0.15, 40.0, 67),   # a loud window: prev 0, next the video's end
        ("c4", 9.8, 20.45, 57),
    ]
    assert got[0]["title"] == "Four five six" and got[2]["title"] == "Big moment"
    assert got[3]["text"] == "x" * 1400


# ---------------------------------------------------------------- titles

CUT_25 = "Nobody told me this trick, and it changed how I work forever."  # 60 without the "."
assert len(CUT_25) == 61 and CUT_25.index(",") == 25
LONG_NO_MARK = "Everyone wants the best camera setup for their small home studio."


@pytest.mark.parametrize("texts, text, kind, expected", [
    # the hooky question wins; one "?" comes back
    (["So yeah it was fine.", "Why does nobody talk about this secret??"], None, "podcast",
     "Why does nobody talk about this secret?"),
    # filler openers go, the first letter goes up
    (["um, you know, so this is the best day of my life."], None, "podcast", "This is the best day of my life"),
    # profanity sinks a title
    (["What the fuck is this crazy secret", "I went to the shop on Monday"], None, "podcast",
     "I went to the shop on Monday"),
    # a tie goes to the earlier one
    (["one two three four", "five six seven eight"], None, "podcast", "One two three four"),
    # a 60-character title with ", " after 25 characters is cut there
    ([CUT_25], None, "podcast", "Nobody told me this trick"),
    # without a mark: whole words within 50 characters, then small words off the end
    ([LONG_NO_MARK], None, "podcast", "Everyone wants the best camera setup"),
    # a mark too early: cut by words
    (["Wait, everyone wants the best camera setup for their small home studio."], None, "podcast",
     "Wait, everyone wants the best camera setup"),
    # no sentence of three words: the whole text
    (["Ok.", "Yes no"], "- Ok. Yes no.", "podcast", "Ok. Yes no"),
    ([], "um, so", "sports", "Big moment"),
    ([], "", "gaming", "Big moment"),
    ([], "", "podcast", "Clip"),
    ([], "and then, the goal.", "talking", "Then, the goal"),
])
def test_title(texts, text, kind, expected):
    S_ = [S(k, k + 1, t, len(t.split())) for k, t in enumerate(texts)]
    got = eng.title(S_, text if text is not None else " ".join(texts), kind)
    assert got == expected


@pytest.mark.parametrize("text, n", [
    ("motherfucker", 1), ("BULLSHIT and bitches", 2), ("ass", 1), ("Asshole", 1), ("asses", 0),
    ("class assumed passes", 0), ("Dickens wrote", 0), ("", 0),
])
def test_rude_counts_swear_words(text, n):
    assert eng.count(eng.RUDE, text) == n


@pytest.mark.parametrize("pattern, text, n", [
    (eng.HOOK, "The Secret of the one thing: nobody knows, no one", 3 + 1),
    (eng.HOOK, "secrets unknown; here's the reason", 2),
    (eng.FEEL, "yesss wow, YES! yeah no way let's go", 4 + 1),
    (eng.FEEL, "winner wins won", 1),
])
def test_word_lists_match_whole_words_without_case(pattern, text, n):
    assert eng.count(pattern, text) == n


def test_word_list_sizes():
    assert (len(eng.HOOK_WORDS), len(eng.FEEL_WORDS), len(eng.WEAK_WORDS), len(eng.FILL_WORDS),
            len(eng.SMALL)) == (44, 18, 23, 15, 84)


# ---------------------------------------------------------------- names and links

@pytest.mark.parametrize("link, ok", [
    ("https://www.youtube.com/watch?v=abc&list=x", True),
    ("http://youtu.be/abc", True),
    ("https://m.twitch.tv/videos/1", True),
    ("HTTPS://VIMEO.com/123", True),
    ("https://youtube.com:443/x", True),
    ("https://notyoutube.com/watch", False),     # ends with the letters, not the domain
    ("https://youtube.com.example.net/", False),
    ("https://example.com/?u=https://youtube.com", False),
    ("https://youtube.com@example.com/", False),
    ("ftp://youtube.com/x", False),
    ("youtube.com/watch?v=abc", False),
    ("https://[::1/", False),
    ("", False),
])
def test_site_ok(link, ok):
    assert eng.site_ok(link) == ok


@pytest.mark.parametrize("name, plain", [
    ("Talk.MP4", "Talk"), ("a.mkv.webm", "a.mkv"), ("x.Mov", "x"), ("notes.txt", "notes.txt"),
    ("video", "video"), (".avi", ""), ("My talk", "My talk"),
])
def test_plain_name(name, plain):
    assert eng.plain_name(name) == plain
