#!/usr/bin/python3
"""Composes the seed word lists of German, English, French, Italian, Dutch,
Portuguese, Russian, Esperanto and Lojban from Debian's dictionary packages.

Usage: compose.py OUTPUT_DIR

Writes OUTPUT_DIR/<language>.txt, one word a line, UTF-8 in NFC. The output
depends only on the dictionary files, so a run on any machine with the same
package versions reproduces the committed lists byte for byte. Exit status 2
means a dictionary package is missing (its path is printed).

Every list holds 1626 words: the three fixed first words, 1620 chosen words
in alphabetical order, the three fixed last words. A word's first
`prefix` characters, compared without case, identify it; no two words of a
list share them, and lists keep apart from each other as DETECTION_ORDER
explains (the published Spanish, Japanese, Chinese and old English lists are
read from src/mnemonics/wordlists for that). Within those rules a word is
preferred when many dictionary entries begin with it (a rough sign of a
common stem: "abend" begins Abends, Abendessen, Abendrot, ...), then when it
is shorter; inflected forms, and words left out on review, are not taken.
"""

import bisect
import os
import re
import sys
import unicodedata

LIST_SIZE = 1626

DICT = "/usr/share/dict"
HUNSPELL = "/usr/share/hunspell"
LOJBAN = "/usr/share/lojban"
HERE = os.path.dirname(os.path.abspath(__file__))
OLD_ENGLISH = os.path.join(HERE, "..", "..", "src", "mnemonics", "wordlists", "english_old.txt")


class MissingSource(Exception):
    pass


def read_text(path, encoding="utf-8"):
    if not os.path.exists(path):
        raise MissingSource(path)
    with open(path, "rb") as f:
        return f.read().decode(encoding)


def plain_lines(path, encoding="utf-8"):
    return [line.strip() for line in read_text(path, encoding).splitlines()]


def hunspell_stems(path, encoding):
    # The first line of a .dic file is its entry count; an entry is a stem,
    # optionally followed by "/" and affix flags.
    lines = read_text(path, encoding).splitlines()[1:]
    return [line.split("/", 1)[0].strip() for line in lines]


def lojban_words():
    # gismu.txt and cmavo.txt are column files under a title line; lujvo.txt
    # holds "word:parts:meaning:places".
    gismu = [line.split()[0] for line in read_text(os.path.join(LOJBAN, "gismu.txt")).splitlines()[1:] if line.strip()]
    lujvo = [line.split(":", 1)[0] for line in read_text(os.path.join(LOJBAN, "lujvo.txt")).splitlines() if ":" in line]
    cmavo = [line.split()[0] for line in read_text(os.path.join(LOJBAN, "cmavo.txt")).splitlines()[1:] if line.strip()]
    return gismu, lujvo, cmavo


def fold(word):
    # Case folding as the program does it for these alphabets.
    return word.lower()


def collation_key(word):
    w = fold(word)
    for a, b in (("ä", "a"), ("ö", "o"), ("ü", "u"), ("ß", "ss")):
        w = w.replace(a, b)
    return (w, word)


def prefix_of(word, n):
    return fold(word[:n])


# Inflected forms are left out when their base form is in the dictionary, so
# that lists hold "chanter" rather than "chantait": (ending, replacement)
# pairs, tried on every candidate.
def verb_forms(infinitive, endings):
    return [(e, infinitive) for e in endings.split()]


FRENCH_FORMS = [("s", ""), ("x", ""), ("e", ""), ("es", ""), ("ie", "yer"), ("ies", "yer"), ("ient", "yer")] + verb_forms(
    "er", "e es ent ons ez ais ait ions iez aient ai as a ates erai eras era erons erez eront "
          "erais erait erions eriez eraient asse asses assions assiez assent ant") + verb_forms(
    "ir", "is it issons issez issent issais issait issions issiez issaient issant irai iras ira "
          "irons irez iront irais irait") + verb_forms(
    "re", "s t ons ez ent ais ait ions iez aient ant rai ras ra rons rez ront rais rait")
ITALIAN_FORMS = [("i", "o"), ("i", "e"), ("e", "a"), ("he", "a"), ("hi", "o")] + [
    (e.replace("V", v), v + "re") for v in "aei" for e in (
        "o i a iamo Vte ano ono Vvo Vvi Vva Vvamo Vvate Vvano Vi Vsti Vmmo Vste Vrono erono irono "
        "erò erai erà eremo erete eranno irai irà eremo "
        "erei eresti erebbe eremmo ereste erebbero irei iresti irebbe "
        "Vto Vta Vti Vte ato ata ati ate uto uta uti ute ito ita iti ite Vndo endo "
        "ino ano i isca iscono isco isce iscano Vssi Vsse Vssimo Vssero").split()]
PORTUGUESE_FORMS = [("s", ""), ("es", ""), ("is", "l"), ("ns", "m")] + [
    (e.replace("V", v), v + "r") for v in "aei" for e in (
        "o as es a e amos emos imos ais eis am em Vva Vvas Vvamos Vvam ia ias iamos iam ei i Vste "
        "ou eu iu Vram Vrei Vras Vra Vremos Vreis Vrao Vria Vrias Vriamos Vriam Vsse Vsses Vssem "
        "Vdo Vda Vdos Vdas Vndo").split()]
DUTCH_FORMS = [("en", ""), ("s", ""), ("t", ""), ("te", ""), ("de", ""), ("ten", ""), ("den", ""),
               ("e", ""), ("er", ""), ("ste", ""), ("st", "")]
ENGLISH_FORMS = [("s", ""), ("es", ""), ("ies", "y"), ("ed", ""), ("ed", "e"), ("ied", "y"),
                 ("ing", ""), ("ing", "e"), ("er", ""), ("er", "e"), ("ers", ""), ("est", ""),
                 ("est", "e"), ("ly", ""), ("ness", ""), ("ment", ""), ("ful", "")]
# German nouns keep their capital in the base form; verbs and adjectives are
# written in lower case.
GERMAN_FORMS = [("e", ""), ("en", ""), ("n", ""), ("er", ""), ("s", ""), ("es", ""), ("nen", ""),
                ("em", "")] + verb_forms("en", "e st t te ten test tet est et end ete eten")


# Words left out on review of the output: vulgar words and slurs that the
# dictionaries list like any other.
EXCLUDED = {
    "english": "anal anus bimbo cock dick dyke erotic fagot faggot fuck goddam ioctl jehad jihad lecher lewd "
               "lynch nude pimp puke retard suck testicle urinal urinate wuss",
    "german": "Arsch Ejakulat Ficker Mohr Neger Onanie Porno Zuhälter",
    "french": "bite con connard couillon cul goder merde pisser pute putain",
    "italian": "cazzata cazzo culo fica merda puttana troia",
    "dutch": "hoer homo kanker klootzak kut lul nazi neuk porno",
    "portuguese": "caralho cu foda merda porra puta sexo",
}


def derived(word, forms, dictionary):
    for ending, base in forms:
        if len(word) > len(ending) and word.endswith(ending):
            stem = word[: len(word) - len(ending)] + base
            if stem != word and stem in dictionary:
                return True
    return False


class ListRules:
    def __init__(self, name, prefix, first, last, alphabet, min_len, max_len, classes=None, sorted_to_end=True,
                 forms=(), accept=None):
        self.name = name
        self.prefix = prefix
        self.first = first
        self.last = last
        self.alphabet = re.compile(alphabet)
        self.min_len = min_len
        self.max_len = max_len
        # [(name, predicate, quota)]: how many of the 1620 chosen words fall
        # in each class; None means one class of all of them.
        self.classes = classes
        # When set, chosen words sort between the third word and the
        # antepenultimate one, so that the whole list is in order.
        self.sorted_to_end = sorted_to_end
        self.forms = forms
        # Optional (word, dictionary) -> bool test of a candidate.
        self.accept = accept


def productivity_counter(vocabulary):
    keys = sorted(set(fold(w) for w in vocabulary))

    def count(word):
        w = fold(word)
        lo = bisect.bisect_left(keys, w)
        hi = bisect.bisect_left(keys, w + "\U0010ffff")
        return hi - lo

    return count


def compose(rules, candidates, vocabulary, rank=None, avoid=lambda w: False, cap=None):
    """candidates: words that may be chosen; vocabulary: every dictionary
    entry, for the productivity count; rank: optional word -> small int
    ordered before productivity (Lojban root words before compounds);
    avoid: word -> True when another language's list rules it out;
    cap: optional (predicate, limit), at most limit chosen words may meet
    the predicate."""
    fixed = rules.first + rules.last
    assert len(fixed) == 6 and len(set(prefix_of(w, rules.prefix) for w in fixed)) == 6, rules.name
    for w in fixed:
        assert rules.alphabet.fullmatch(w) and len(w) >= rules.prefix, (rules.name, w)

    used = set(prefix_of(w, rules.prefix) for w in fixed)
    low = collation_key(rules.first[-1])
    high = collation_key(rules.last[0])
    count = productivity_counter(vocabulary)
    dictionary = set(unicodedata.normalize("NFC", w) for w in vocabulary)
    excluded = set(EXCLUDED.get(rules.name, "").split())

    pool = set()
    for w in candidates:
        w = unicodedata.normalize("NFC", w)
        if not rules.alphabet.fullmatch(w) or not rules.min_len <= len(w) <= rules.max_len:
            continue
        if rules.sorted_to_end and not low < collation_key(w) < high:
            continue
        if derived(w, rules.forms, dictionary) or avoid(w) or w in excluded:
            continue
        if rules.accept and not rules.accept(w, dictionary):
            continue
        pool.add(w)
    ranked = sorted(pool, key=lambda w: ((rank(w) if rank else 0), -count(w), len(w), collation_key(w)))

    classes = rules.classes or [("all", lambda w: True, LIST_SIZE - 6)]
    assert sum(q for _, _, q in classes) == LIST_SIZE - 6, rules.name
    left = {name: q for name, _, q in classes}
    capped, cap_left = cap if cap else (lambda w: False, 0)
    chosen = []
    for w in ranked:
        p = prefix_of(w, rules.prefix)
        if p in used:
            continue
        cls = next(name for name, pred, _ in classes if pred(w))
        if left[cls] == 0:
            continue
        if capped(w):
            if cap_left == 0:
                continue
            cap_left -= 1
        left[cls] -= 1
        used.add(p)
        chosen.append(w)
    short = {k: v for k, v in left.items() if v}
    if short:
        raise SystemExit("%s: not enough words for %s" % (rules.name, short))

    words = rules.first + sorted(chosen, key=collation_key) + rules.last
    assert len(words) == LIST_SIZE and len(set(fold(w) for w in words)) == LIST_SIZE
    return words


def german_word(w, dictionary):
    # The dictionary lists names, abbreviations ("betr") and word stems
    # ("brems") among its words. Nouns are kept when an inflected form is
    # listed too (names have none but the genitive s); lower-case words when
    # they are adjectives with their endings or infinitives with a past form.
    if w[0].isupper():
        return any(w + e in dictionary for e in ("e", "en", "n", "es"))
    if all(w + e in dictionary for e in ("e", "en", "er", "es")):
        return True
    return w.endswith("en") and (w[:-2] + "te" in dictionary or w[:-2] + "t" in dictionary)


def german():
    entries = plain_lines(os.path.join(DICT, "ngerman"))
    upper_umlaut = lambda w: w[0] in "ÄÖÜ"
    upper = lambda w: w[0].isupper()
    # 1453 words begin with a capital, five of them with an umlaut; the fixed
    # words bring five capitals with no umlaut.
    classes = [("umlaut noun", upper_umlaut, 5), ("noun", upper, 1448 - 5), ("other", lambda w: True, 172)]
    rules = ListRules("german", 4, ["Abakus", "Abart", "abbilden"], ["Zündung", "Zweck", "Zyklop"],
                r"[A-ZÄÖÜ]?[a-zäöüß]+", 4, 9, classes, forms=GERMAN_FORMS, accept=german_word)
    return lambda avoid, cap=None, rank=None: compose(rules, entries, entries, rank=rank, avoid=avoid, cap=cap)


ROMAN_NUMERAL = re.compile(r"m{0,4}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})")


def english():
    # The dictionary lists Roman numerals ("clxi") as words.
    entries = [w for w in plain_lines(os.path.join(DICT, "american-english")) if not ROMAN_NUMERAL.fullmatch(w)]
    old = set(plain_lines(OLD_ENGLISH)) if os.path.exists(OLD_ENGLISH) else None
    if old is None:
        raise MissingSource(OLD_ENGLISH)
    fixed = ["abbey", "abducts", "ability", "zombie", "zones", "zoom"]
    # 227 of the old list's words are also in this one.
    shared = 227 - len([w for w in fixed if w in old])
    classes = [("old", lambda w: w in old, shared), ("new", lambda w: True, LIST_SIZE - 6 - shared)]
    rules = ListRules("english", 3, fixed[:3], fixed[3:], r"[a-z]+", 4, 8, classes, forms=ENGLISH_FORMS)
    return lambda avoid, cap=None, rank=None: compose(rules, entries, entries, rank=rank, avoid=avoid, cap=cap)


def latin(name, path, first, last, forms):
    entries = plain_lines(path)
    rules = ListRules(name, 4, first, last, r"[a-z]+", 4, 9, forms=forms)
    return lambda avoid, cap=None, rank=None: compose(rules, entries, entries, rank=rank, avoid=avoid, cap=cap)


def russian():
    stems = hunspell_stems(os.path.join(HUNSPELL, "ru_RU.dic"), "utf-8")
    rules = ListRules("russian", 4, ["абажур", "абзац", "абонент"], ["яхта", "ячейка", "ящик"],
                r"[а-еж-я]+", 4, 9)
    return lambda avoid, cap=None, rank=None: compose(rules, stems, stems, rank=rank, avoid=avoid, cap=cap)


def esperanto():
    stems = hunspell_stems(os.path.join(HUNSPELL, "eo.dic"), "iso-8859-3")
    # Letters of the Esperanto alphabet that need no accent.
    rules = ListRules("esperanto", 4, ["abako", "abdiki", "abelo"], ["zorgi", "zukino", "zumilo"],
                r"[a-pr-vz]+", 4, 9)
    return lambda avoid, cap=None, rank=None: compose(rules, stems, stems, rank=rank, avoid=avoid, cap=cap)


def lojban():
    gismu, lujvo, cmavo = lojban_words()
    order = {}
    for r, group in enumerate((gismu, lujvo, cmavo)):
        for w in group:
            order.setdefault(w, r)
    # The fixed last words are not in alphabetical order, so chosen words
    # are only kept apart from them by prefix.
    rules = ListRules("lojban", 4, ["backi", "bacru", "badna"], ["noltruti'u", "samtci", "snaxa'a"],
                r"[abcdefgijklmnoprstuvxyz][abcdefgijklmnoprstuvxyz']*[abcdefgijklmnoprstuvxyz]", 4, 10,
                sorted_to_end=False)
    vocabulary = gismu + lujvo + cmavo
    return lambda avoid, cap=None, rank=None: compose(rules, vocabulary, vocabulary, rank=lambda w: order[w],
                                                      avoid=avoid, cap=cap)


# name: (prefix length, fixed first and last words, composer). Each
# composer takes the avoid function and returns the list.
COMPOSED = {
    "german": (4, ["Abakus", "Abart", "abbilden", "Zündung", "Zweck", "Zyklop"], german),
    "english": (3, ["abbey", "abducts", "ability", "zombie", "zones", "zoom"], english),
    "french": (4, ["abandon", "abattre", "aboi", "zinc", "zone", "zoom"],
               lambda: latin("french", os.path.join(DICT, "french"),
                             ["abandon", "abattre", "aboi"], ["zinc", "zone", "zoom"], FRENCH_FORMS)),
    "italian": (4, ["abbinare", "abbonato", "abisso", "zolfo", "zombie", "zucchero"],
                lambda: latin("italian", os.path.join(DICT, "italian"),
                              ["abbinare", "abbonato", "abisso"], ["zolfo", "zombie", "zucchero"], ITALIAN_FORMS)),
    "dutch": (4, ["aalglad", "aalscholver", "aambeeld", "zwiep", "zwijmel", "zworen"],
              lambda: latin("dutch", os.path.join(DICT, "dutch"),
                            ["aalglad", "aalscholver", "aambeeld"], ["zwiep", "zwijmel", "zworen"], DUTCH_FORMS)),
    "portuguese": (4, ["abaular", "abdominal", "abeto", "zeloso", "zenite", "zumbi"],
                   lambda: latin("portuguese", os.path.join(DICT, "portuguese"),
                                 ["abaular", "abdominal", "abeto"], ["zeloso", "zenite", "zumbi"], PORTUGUESE_FORMS)),
    "russian": (4, ["абажур", "абзац", "абонент", "яхта", "ячейка", "ящик"], russian),
    "esperanto": (4, ["abako", "abdiki", "abelo", "zorgi", "zukino", "zumilo"], esperanto),
    "lojban": (4, ["backi", "bacru", "badna", "noltruti'u", "samtci", "snaxa'a"], lojban),
}
PUBLISHED = {"chinese_simplified": 1, "spanish": 4, "japanese": 3, "english_old": 4}

# The order in which a phrase's language is looked for. A phrase is read in
# the first language that holds all its words (by prefix, when it has a
# checksum word) and whose checksum holds; a phrase of one repeated word
# always passes the checksum. So no word of a list may be found, by its
# prefix, in a list looked at earlier, or the phrase of 32 zero bytes (the
# first word 25 times) could come back in the wrong language.
# The English list's three-letter prefixes cover most three-letter
# beginnings, so a list looked at after it cannot keep clear of them all.
# Such a list keeps at most ENGLISH_SHARED_CAP of its words on them: a
# 25-word phrase is then misread as English only when all its words fall
# among those and the English checksum holds too, below 1 in 10^9 for a
# random key. The English list, for its part, keeps clear of the fixed words
# of the later lists and, as far as it can, of the Spanish prefixes. The old
# English list shares words with the English one by design and is left out.
ENGLISH_SHARED_CAP = 780
DETECTION_ORDER = ["chinese_simplified", "english", "dutch", "french", "spanish", "german", "italian",
                   "portuguese", "japanese", "russian", "esperanto", "lojban", "english_old"]


def published_words(name):
    path = os.path.join(HERE, "..", "..", "src", "mnemonics", "wordlists", name + ".txt")
    return [unicodedata.normalize("NFC", w) for w in plain_lines(path) if w]


def compose_all():
    lists = {}
    prefix_len = {}
    for name in DETECTION_ORDER:
        if name in PUBLISHED:
            prefix_len[name] = PUBLISHED[name]
            lists[name] = published_words(name)
        else:
            prefix_len[name] = COMPOSED[name][0]
    for position, name in enumerate(DETECTION_ORDER):
        if name not in COMPOSED:
            continue
        n = prefix_len[name]
        blocked = []  # (prefix length, set of folded prefixes)
        for earlier in DETECTION_ORDER[:position]:
            if prefix_len[earlier] >= 4 and earlier in lists:
                k = prefix_len[earlier]
                blocked.append((k, set(prefix_of(w, k) for w in lists[earlier])))
        reserved = set()
        for later in DETECTION_ORDER[position + 1:]:
            if later == "english_old":
                continue
            if later in COMPOSED:
                reserved |= set(prefix_of(w, n) for w in COMPOSED[later][1])
            elif n >= 4:
                reserved |= set(prefix_of(w, n) for w in lists[later])
            else:
                words = lists[later]
                reserved |= set(prefix_of(w, n) for w in words[:3] + words[-3:])
        blocked.append((n, reserved))

        def avoid(w, blocked=blocked):
            return any(prefix_of(w, k) in prefixes for k, prefixes in blocked)

        cap = None
        rank = None
        if name == "english":
            spanish = set(prefix_of(w, 3) for w in lists["spanish"])
            rank = lambda w, spanish=spanish: prefix_of(w, 3) in spanish
        elif position > DETECTION_ORDER.index("english"):
            english3 = set(prefix_of(w, 3) for w in lists["english"])
            fixed_shared = sum(prefix_of(w, 3) in english3 for w in COMPOSED[name][1])
            cap = (lambda w, e=english3: prefix_of(w, 3) in e, ENGLISH_SHARED_CAP - fixed_shared)
        lists[name] = COMPOSED[name][2]()(avoid, cap=cap, rank=rank)
    return {name: lists[name] for name in COMPOSED}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 1
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    try:
        lists = compose_all()
    except MissingSource as e:
        sys.stderr.write("missing dictionary source: %s\n" % e)
        return 2
    for name, words in lists.items():
        data = "".join(w + "\n" for w in words).encode("utf-8")
        tmp = os.path.join(out, name + ".txt.tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(out, name + ".txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
