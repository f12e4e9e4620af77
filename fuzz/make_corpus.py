#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each target gets a few small valid files and near-valid ones (cut short, a
field with letters, a count beyond capacity), in the layouts the readers
expect. Files whose format fixes a large number of records (CMaxfLow.txt,
CMaxflowNew.txt) stay small through blank fields, which read as 0. Generated;
rerun after changing it: python3 fuzz/make_corpus.py
"""

import math
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def fixed(v, w, d):
    s = "%*.*f" % (w, d, v)
    assert len(s) == w, s
    return s


def integer(v, w):
    s = "%*d" % (w, v)
    assert len(s) == w, s
    return s


def values(vs, w, d, per_line):
    out = ""
    for n, v in enumerate(vs):
        out += fixed(v, w, d)
        if (n + 1) % per_line == 0 or n + 1 == len(vs):
            out += "\n"
    return out


def write(target, name, text):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    data = text if isinstance(text, bytes) else text.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cut(text, lines):
    return "".join(text.splitlines(keepends=True)[:lines])


def replace_line(text, index, new):
    lines = text.splitlines(keepends=True)
    lines[index] = new + "\n"
    return "".join(lines)


# ULinput: scalenum, tag, scaleden, 318 positions; a slash ends a case early.
def free_form():
    t = "fuzz_free_form"
    write(t, "two_cases", "1 0.5 1 0.1 0.2 0.3 0.5 0.99995 /\n2.5 1.5 1 3*0.25 0.9999 /\n")
    write(t, "full_case", "1,2,1,0.1,0.2,316*0.99999\n" + "1 3 2 318*0.5\n")
    write(t, "forms", "1, ,2.5D-1,,0.3E0 2* 0.5d0 +.5 -1. /\n")
    write(t, "crlf", "1 0.5 1 0.1 0.95 1.0 /\r\n/\r\n")
    write(t, "no_final_newline", "1 0.5 1 0.2 1.0 /")
    write(t, "bad_token", "1 0.5 1 0.1 abc /\n")
    write(t, "zero_repeat", "1 0.5 1 0*0.5 /\n")
    write(t, "lone_slash", "/\n\n  /\n")
    write(t, "tabs_blank_lines", "\t1\t0.5\n\n1 , 0.3 ,\t1.0 /\n")


# The fixed-width target: layout index, count, kind of read, then the text.
def fixed_width():
    t = "fuzz_fixed_width"
    seeds = {
        "counts": (0, 2, 0, "   3   2\n  40   7\n"),
        "levels": (1, 47, 0, "".join(fixed(0.795 + 0.005 * k, 6, 3) for k in range(1, 41))
                   + "".join(fixed(f, 6, 3) for f in (0, .01, .02, .05, .1, .2, .5)) + "\n"),
        "values": (3, 25, 1, values([0.9 + 0.001 * k for k in range(25)], 9, 5, 10)),
        "implied": (3, 10, 0, "    90000    1.5E2   -12345   1.5D-3      +.5       5.\n"),
        "header": (4, 6, 0, " -5.00000 10.00000    0  100 2000        0\n"),
        "head51": (8, 52, 0, fixed(1.10517, 9, 5) + "".join(integer(k % 23, 3) for k in range(51))
                   + "\n"),
        "singles": (5, 12, 2, values([0.123456 * k for k in range(12)], 9, 6, 10)),
        "odd": (12, 4, 0, "12345\n1.5 7\n"),
        "crlf": (9, 3, 0, "  0.90000  0.95000\r\n  0.99000\r\n"),
    }
    for name, (layout, count, mode, text) in seeds.items():
        write(t, name, bytes([layout, count - 1, mode]) + text.encode())


def level(k):
    return 0.795 + 0.005 * k


def level3(k):
    return 0.7975 + 0.0025 * k


def cmaxf_text(ncl, nfmin, mus, asym=None):
    out = integer(ncl, 4) + integer(nfmin, 4) + "\n"
    out += "".join(fixed(level(k), 6, 3) for k in range(1, ncl + 1))
    out += "".join(fixed(f, 6, 3) for f in (0, .01, .02, .05, .1, .2, .5)[:nfmin]) + "\n"
    for i, mu in enumerate(mus, 1):
        out += fixed(mu, 9, 3) + "\n"
        for j in range(1, nfmin + 1):
            out += values([min(0.999, level(k) + 0.05 / math.sqrt(mu) + 0.001 * j)
                           for k in range(1, ncl + 1)], 9, 5, 10)
    if asym is not None:
        out += fixed(0, 9, 3) + "\n"
        pairs = []
        for j in range(1, nfmin + 1):
            for k in range(1, ncl + 1):
                pairs += [level(k), 0.5]
        out += values(pairs[:asym], 9, 5, 10)
    return out


def cmaxf():
    t = "fuzz_cmaxf"
    small = cmaxf_text(3, 2, [60, 100, 200, 500], asym=12)
    write(t, "small_asymptotic", small)
    write(t, "small_no_asymptotic", cmaxf_text(3, 2, [60, 100, 200, 500]))
    write(t, "full_width", cmaxf_text(40, 7, [54.5, 100, 300, 1000], asym=560))
    write(t, "asymptotic_cut_short", cmaxf_text(3, 2, [60, 100, 200, 500], asym=5))
    write(t, "truncated_column", cut(small, 6))
    write(t, "letters", small.replace("  100.000", "  1O0.000"))
    write(t, "ncl_41", "  41   2\n" + small.split("\n", 1)[1])
    write(t, "descending", cmaxf_text(3, 2, [60, 200, 100, 500]))
    write(t, "three_records", cmaxf_text(3, 2, [60, 100, 200]))


# Records for the target's own CMaxf.txt: 3 levels, 2 columns.
def cmaxflow_text(records, filled):
    out = ""
    for c in range(1, records + 1):
        mu = (c + 63) / 40 if c <= 177 else (c - 57) / 20 if c <= 297 else (c - 177) / 10
        if c <= filled:
            out += fixed(mu, 9, 3) + "\n"
            out += values([0.8 + 0.01 * k for k in range(3)], 9, 5, 10)
            out += values([0.85 + 0.01 * k for k in range(3)], 9, 5, 10)
        else:
            out += "\n\n\n"  # blank fields read as 0
    return out


def cmaxflow():
    t = "fuzz_cmaxflow"
    write(t, "723_records", cmaxflow_text(723, 723))
    write(t, "730_blank", cmaxflow_text(730, 5))
    write(t, "731_records", cmaxflow_text(731, 5))
    write(t, "722_records", cmaxflow_text(722, 5))
    write(t, "truncated_record", cmaxflow_text(724, 5)[:-2])
    write(t, "letters", cmaxflow_text(723, 5).replace("  0.81000", "  0.8I000", 1))


def cmaxflownew_text(records, filled, levels=None):
    levels = levels or [level3(k) for k in range(1, 81)]
    out = values(levels, 9, 5, 10)
    for c in range(1, records + 1):
        if c <= filled:
            out += values([(c + 127) / 80] + [0.8 + 0.002 * k for k in range(80)], 9, 5, 10)
        else:
            out += "\n" * 9
    return out


def cmaxflownew():
    t = "fuzz_cmaxflownew"
    write(t, "834_records", cmaxflownew_text(834, 3))
    write(t, "840_records", cmaxflownew_text(840, 1))
    write(t, "841_records", cmaxflownew_text(841, 1))
    write(t, "last_record_cut_short", cmaxflownew_text(835, 1)[:-4])
    write(t, "levels_cut_short", cut(cmaxflownew_text(1, 0), 5))
    bad = [level3(k) for k in range(1, 81)]
    bad[10] = 0.9
    write(t, "bad_level", cmaxflownew_text(834, 0, bad))


def head6(r1, r2, i3, nf, i5, i6, decimals=5):
    return (fixed(r1, 9, decimals) + fixed(r2, 9, decimals) + integer(i3, 5) + integer(nf, 5)
            + integer(i5, 5) + integer(i6, 9) + "\n")


def y_vs_clf_text(nf, header_nf=None):
    out = head6(0, 0, 0, nf if header_nf is None else header_nf, 425, 0)
    for i in range(1, nf + 1):
        out += values([1.0 + 0.01 * k + 0.1 * i for k in range(425)], 9, 5, 10)
    return out


def y_vs_clf():
    t = "fuzz_y_vs_clf"
    two = y_vs_clf_text(2)
    write(t, "nf_2", two)
    write(t, "nf_0", head6(0, 0, 0, 0, 425, 0))
    write(t, "nf_101", y_vs_clf_text(2, header_nf=101))
    write(t, "truncated", cut(two, 60))
    write(t, "nan_field", two.replace("  1.10000", "      NaN", 1))
    write(t, "inf_field", two.replace("  1.11000", " Infinity", 1))
    write(t, "negative_nf", head6(0, 0, 0, -3, 425, 0))


def ymintable_text(nf, nz, zlo=-5.0, zhi=10.0):
    out = head6(zlo, zhi, 0, nf, nz, 0)
    for i in range(1, nf + 1):
        out += values([max(0.0, 1.0 - (k / nz) ** (1 + i / nf)) for k in range(1, nz + 1)],
                      9, 6, 10)
    return out


def ymintable():
    t = "fuzz_ymintable"
    write(t, "nf_2_nz_3", ymintable_text(2, 3))
    write(t, "nf_4_nz_25", ymintable_text(4, 25))
    write(t, "nz_2", ymintable_text(2, 2))
    write(t, "nf_101", head6(-5, 10, 0, 101, 3, 0))
    write(t, "nf_0", head6(-5, 10, 0, 0, 3, 0))
    write(t, "zhi_below_zlo", ymintable_text(2, 3, zlo=10, zhi=-5))
    write(t, "truncated", cut(ymintable_text(4, 25), 7))
    write(t, "nan_header", ymintable_text(2, 3).replace(" -5.00000", "      NaN", 1))


def cltable_text(fine, counts=lambda i, m: 3 if m == 0 else 2 if m == 1 else 0, grid=None):
    mt, nm, s, nlevels = (5, 51, 20, 44) if fine else (50, 41, 10, 22)
    cllev = [0.001 * k if k <= 2 else 0.5 + 0.5 * k / (nlevels + 1) for k in range(1, nlevels + 1)]
    out = ""
    if fine:
        out += values(cllev, 9, 5, 10)
    else:
        out += values([0.0] * 70, 8, 4, 70) + "\n"  # the second aux record blank
        out += values(cllev, 8, 5, 22)
    for i in range(1, nm + 1):
        mu = grid(i) if grid else round(math.exp((i - 1) / s), 5)
        ns = [counts(i, m) for m in range(mt + 1)]
        out += fixed(mu, 9, 5) + "".join(integer(n, 4 if fine else 3) for n in ns) + "\n"
        for n in ns:
            if n > 0:
                out += values([mu * (k + 1) / (n + 2) for k in range(n)], 9, 5, 10 if fine else 22)
    return out


def cltable(target, fine):
    good = cltable_text(fine)
    write(target, "small", good)
    write(target, "no_levels", cltable_text(fine, counts=lambda i, m: 0))
    write(target, "many_levels", cltable_text(fine, counts=lambda i, m: (i + m) % 12))
    too_many = 45 if fine else 23
    write(target, "count_beyond",
          cltable_text(fine, counts=lambda i, m: too_many if (i, m) == (3, 1) else 0))
    write(target, "negative_count",
          cltable_text(fine, counts=lambda i, m: -1 if (i, m) == (2, 0) else 0))
    write(target, "off_grid", cltable_text(fine, grid=lambda i: 1.0 + 0.1 * (i - 1)))
    write(target, "truncated", cut(good, 20))
    write(target, "letters", good.replace("1.10517", "1.1O517", 1).replace("1.05127", "1.O5127", 1))


# Events files: the first byte picks the column (bit 2: by the name "e") and
# the lines skipped (bits 3 and 4).
def events():
    t = "fuzz_events"
    write(t, "plain", "\x00# keV\n3\n7.5\n1.2\n")
    write(t, "csv", "\x01e, w\n3.1, 1\n5.9, 2\n")
    write(t, "named", "\x04id, e\n1, 2.5\n2, 3e-1\n")
    write(t, "skipped", "\x08run 7\n0.5\n0.25\n")
    write(t, "decimal_commas", "\x00" + "3,1\n5,9\n12,2\n")
    write(t, "crlf", "\x00" + "1\r\n2\r\n")
    write(t, "not_finite", "\x00" + "1\ninf\n")
    write(t, "header", "\x00" + "energy weight\n1 2\n")


# Spectrum and efficiency tables: a NUL separates the efficiency.
def spectrum_table():
    t = "fuzz_spectrum_table"
    write(t, "flat", "# E dN/dE\n1 1\n10 1\n")
    write(t, "csv", "1, 0\n2, 3\n5, 1\n9, 0.5\n")
    write(t, "with_efficiency", "1 1\n10 2\n\x002 0.5\n8 1\n")
    write(t, "zero", "1 0\n2 0\n")
    write(t, "descending", "1 1\n5 2\n4 1\n")
    write(t, "negative", "1 1\n5 -2\n")


RUN = ('{"background_spectrum":"","cl":0.9,"experiments":5,"files":{"background_spectrum":"",'
       '"signal":"fractions"},"ifmin":1,"known_background":false,"mu_background":5.0,'
       '"seed":11,"signal":"fractions"}')


def shard_limits():
    t = "fuzz_shard_limits"
    head = "# gaplimit sensitivity limits, shard 1/2: experiments 3 to 4 of 5\n# run " + RUN + "\n"
    good = head + "3 2.4402\n4 7.125\n# end\n"
    write(t, "good", good)
    write(t, "crlf", good.replace("\n", "\r\n"))
    write(t, "cut", head + "3 2.4402\n")
    write(t, "nan", head + "3 nan\n4 7\n# end\n")
    write(t, "out_of_order", head + "4 1\n3 1\n# end\n")
    first = RUN.replace('"experiments":5', '"experiments":3')
    write(t, "first_of_three", "# gaplimit sensitivity limits, shard 0/3: experiments 0 to 0 of 3\n"
          "# run " + first + "\n0 1.5\n# end\n")


def run_description():
    t = "fuzz_run_description"
    write(t, "fractions", RUN)
    write(t, "spectra", RUN.replace('"signal":"fractions"}', '"signal":"spectrum sha256:00ab, range 1 to 5"}'))
    write(t, "old", '{"background_spectrum":"b.txt","cl":0.95,"experiments":20,"ifmin":3,'
          '"known_background":true,"mu_background":6,"seed":0,"signal":"spectrum s.txt"}')
    write(t, "float_ifmin", RUN.replace('"ifmin":1', '"ifmin":1e300'))


# The first byte chooses the parser: 0 target, 1 halo, 2 exposure, 3 masses,
# 4 the numbers of options.
def dm_text():
    t = "fuzz_dm_text"
    for n, text in enumerate(["Xe", "CaWO4", "C3F8", "NaI", "Ge", "Xx", "Na0I", "Na(I)"]):
        write(t, f"target{n}", "\x00" + text)
    for n, text in enumerate(["v0=220,vesc=544,vE=232,rho=0.3", "vE=250, rho=0.4", "v0=100,v0=220",
                              "vE=600", "rho=x"]):
        write(t, f"halo{n}", "\x01" + text)
    for n, text in enumerate(["1000", "2 t yr", "500 kg days", "1.5t-yr", "3 kg yr", "20 t d",
                              "1 ...", "10 lb"]):
        write(t, f"exposure{n}", "\x02" + text)
    for n, text in enumerate(["5:1000:40", "1:10:3", "0:10:3", "5:1000", "1e-300:1e300:3"]):
        write(t, f"masses{n}", "\x03" + text)
    for n, text in enumerate(["2.5e-3", "+0.9", "010", "2,100", "0x10", "1e400", "1,,2", "-0",
                              "nan", "18446744073709551616"]):
        write(t, f"number{n}", "\x04" + text)
    for n, text in enumerate(["Ge-76", "(Li-6)2MoO4", "Ge-76:0.87,Ge-74:0.13", "Ge-99", "Ge-76:2"]):
        write(t, f"isotope{n}", "\x00" + text)
    for n, text in enumerate(["lindhard", "Na:0.3,I:0.09", "Na:0.3", "Ge:1.5", "lindhard:x"]):
        write(t, f"quenching{n}", "\x05" + text)
    write(t, "quenching_table", "\x06# E_nr Y\n1 0.1\n10 0.2\n100 0.3\n")
    write(t, "quenching_table_bad", "\x061 0.1\n0.5 0.2\n")
    write(t, "speeds", "\x070 0\n200 1\n500 0.5\n800 0\n")
    write(t, "speeds_bad", "\x0710 1\n5 1\n")
    for n, text in enumerate(["nr", "ee", "keVee", ""]):
        write(t, f"scale{n}", "\x08" + text)


# Detectors files naming the files the target writes beside them: e.txt
# (events), eff.txt, bkg.txt, q.txt (a quenching table).
def detectors_file():
    t = "fuzz_detectors_file"
    ge = ('{"name": "Ge", "events": "e.txt", "target": "Ge", "exposure": 100, "range": [1, 30], '
          '"efficiency": "eff.txt", "resolution": [0.05, 0.01], '
          '"background": {"spectrum": "bkg.txt", "expected": 7}}')
    nai = ('{"events": "e.txt", "target": "NaI", "exposure": "2 t yr", "range": [2, 50], '
           '"energy_scale": "ee", "quenching": "q.txt"}')
    xe = ('{"name": "Xe", "events": "e.txt", "target": "Xe", "exposure": 300, "range": [2, 40], '
          '"energy_scale": "ee", "quenching": "lindhard", "lindhard_k": 0.16, "column": 1, '
          '"skip_header": 0, "background": {"expected": 1, "spectrum": "bkg.txt", '
          '"known": true}}')
    write(t, "three", '{"detectors": [' + ", ".join([ge, nai, xe]) + "]}\n")
    write(t, "one", '{"detectors": [' + ge + "]}\n")
    write(t, "twice", '{"detectors": [' + ge + ", " + ge + "]}\n")
    write(t, "bad_range", '{"detectors": [' + ge.replace("[1, 30]", "[30, 1]") + "]}\n")
    write(t, "cut", '{"detectors": [' + ge[:40])


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    free_form()
    fixed_width()
    cmaxf()
    cmaxflow()
    cmaxflownew()
    y_vs_clf()
    ymintable()
    cltable("fuzz_cltable", fine=False)
    cltable("fuzz_cltablenew", fine=True)
    events()
    spectrum_table()
    shard_limits()
    run_description()
    dm_text()
    detectors_file()


if __name__ == "__main__":
    main()
