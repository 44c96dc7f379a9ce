#!/usr/bin/env python3
"""Writes hot-code.txt: the functions the program runs to start, then those a
summary, a page's text or a page's drawing run, then those an automation
session's opening runs besides, then those a redaction (marking words,
applying the marks with their proof and saving) runs besides, then those a
check runs besides.

The linker lays these out together at the start of the program's code (see
CMakeLists.txt). The kernel maps a program's code 64 KiB at a time around each
page it first runs, so scattered start-up and page-drawing code makes most of
the 13 MB of code resident for one small page; gathered, it fills a few MB.

usage: apps/dovel-cli/hot_code.py [BINARY [PDF ...]]
  BINARY defaults to build/apps/dovel-cli/dovel-cli; the PDFs to the corpus
  files below (and then the encrypted ones and the forms, signed files and
  comments drawn through a display copy, whose new functions are listed
  after them). Needs valgrind and nm. Runs `--version` and
  `check-one PDF --dpi 36` under callgrind (a few minutes in all), maps every
  instruction run to its function and writes the names: start-up first, then
  the functions `info PDF` runs, then those `text PDF --page 1` and `render
  PDF --page 1` run besides, then those an automation session's opening and
  signature listing of a few signed files run besides, then those a session
  marking a word, applying and saving on a few files runs besides, then the
  check's others, each group by the files that run a function, then by
  instructions run (a page's rarer functions by the first training file whose
  page runs them): a one-off job or a session finds its own code together,
  and the check, which runs most of the program, comes after them.
"""
import bisect
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# A worktree finds the corpus beside the project root it names.
CORPUS = os.path.join(os.environ.get('DOVEL_PROJECT_ROOT', ROOT), '..', 'shared', 'corpus')
TRAINING = ['basic/opf_hello_world.pdf', 'large/opf_govdocs-027613.pdf', 'large/pdfcpu_ECSTR11-01.pdf',
            'large/pdfcpu_WaldenFull.pdf', 'large/pdfcpu_itu-t81.pdf', 'large/pdfjs_freeculture.pdf',
            'large/pysample_GeoTopo-komprimiert.pdf', 'images/pdfcpu_blank-scan.pdf', 'images/pdfbox_JPXTestRGB.pdf',
            'images/pdfbox_JBIG2Image.pdf', 'images/pdfbox_ccitt4-cib-test.pdf', 'text/pdfbox_FC60_Times.pdf',
            'damaged/pysample_unreadablemetadata.pdf', 'forms-xfa/pdfjs_xfa_filled_imm1344e.pdf']
# Encrypted files (RC4 and AES, every revision, images and a crypt filter of
# a stream's own): the decryption path of the
# three readers, the security handler and the ciphers, whose functions no
# other training file runs, come after all the others, so that the others'
# order does not depend on them.
DECRYPTING = ['encrypted/pypdf_r2-empty-password.pdf', 'encrypted/pypdf_r3-empty-password.pdf',
              'encrypted/pypdf_r4-owner-password.pdf', 'encrypted/qpdf_V4-aes-clearmeta.pdf',
              'encrypted/pypdf_r6-empty-password.pdf', 'encrypted/pypdf_r5-owner-password.pdf',
              'encrypted/qpdf_encrypted-with-images.pdf', 'encrypted/qpdf_nontrivial-crypt-filter.pdf']
# Forms, signed files and comments whose page 1 is drawn through a display
# copy (the appearances it draws for fields and comments, the fonts it reads
# for them, the signatures' status): that code comes after the plain page's,
# so that a plain page maps none of it and such a page maps it together.
DISPLAYED = ['forms-acro/qpdf_need-appearances-utf8.pdf', 'forms-acro/pdflib_with_combed_fields.pdf',
             'forms-acro/pdflib_sample_form.pdf', 'forms-acro/pdfjs_annotation-tx.pdf',
             'annotations/pdfjs_freetext_no_appearance.pdf', 'annotations/pdflib_with_comments.pdf',
             'signatures/pdfjs_issue6127.pdf', 'signatures/pdfjs_160F-2019.pdf',
             'signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf']
# Signed files an automation session opens and lists the signatures of (what
# an MCP client asks first): the session's opening and the verification come
# after everything else, so they are gathered without moving the rest.
SESSION = ['signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf', 'signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf',
           'signatures/pdfcpu_adbe-pkcs7-detached-sample1.pdf', 'signatures/pdfjs_signed_verified.pdf']
# Files a session marks a word of, applies the mark to and saves (what a
# user redacting a document runs): the walk, the proof, the overlay and the
# full save, gathered after the session's opening instead of spread over
# the check's code and the functions no job lists.
REDACTING = [('basic/opf_hello_world.pdf', 'Hello'), ('annotations/opf_oo32-simple-annotated-in-adobe-x.pdf', 'simple'),
             ('forms-acro/pdfbox_AcroFormsBasicFields.pdf', 'DefaultValue'),
             ('fonts/opf_oo32-embedded-lucinda-sans.pdf', 'embedded'), ('images/pdfbox_png_demo.pdf', 'grayscale'),
             ('tagged/pdfjs_bug1937438_from_word.pdf', 'simple'), ('graphics/pdfbox_tiger-as-form-xobject.pdf', 'embedded')]
POSITION = re.compile(r'^(0x[0-9a-fA-F]+|[+-][0-9a-fA-Fx]+|\*)\s+\S+\s+(\d+)')


def functions(binary):
    """(start, end, name) of every function of the program, by start."""
    out = subprocess.run(['nm', '-n', '-S', '--defined-only', binary], capture_output=True, text=True,
                         check=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in 'TtWw':
            start = int(parts[0], 16)
            found.append((start, start + max(int(parts[1], 16), 1), parts[3]))
    return found


def number(text):
    return int(text, 16) if text.lower().startswith('0x') else int(text)


def instructions_run(binary, args):
    """{address: instructions run there} of the program's own code for one run under callgrind."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'cg.out')
        subprocess.run(['valgrind', '--tool=callgrind', '--dump-instr=yes', '--callgrind-out-file=' + out,
                        binary] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        names, ours, last, counts, call = {}, False, 0, collections.Counter(), False
        real = os.path.realpath(binary)
        for line in open(out, errors='replace'):
            if line.startswith(('ob=', 'cob=')):
                m = re.match(r'c?ob=\((\d+)\)(?: (.*))?', line.strip())
                if m and m.group(2):
                    names[m.group(1)] = os.path.realpath(m.group(2))
                if m and line.startswith('ob='):
                    ours = names.get(m.group(1)) == real
                continue
            if line.startswith('calls='):
                call = True  # the next line's cost is the callee's, not the call's
                continue
            m = POSITION.match(line)
            if not m:
                continue
            tok = m.group(1)
            if tok == '*':
                address = last
            elif tok[0] == '+':
                address = last + number(tok[1:])
            elif tok[0] == '-':
                address = last - number(tok[1:])
            else:
                address = int(tok, 16)
            last = address
            if ours:
                counts[address] += 1 if call else int(m.group(2))
            call = False
        return counts


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build', 'apps', 'dovel-cli', 'dovel-cli')
    pdfs = sys.argv[2:] or [os.path.join(CORPUS, f) for f in TRAINING]
    late = [] if sys.argv[2:] else [os.path.join(CORPUS, f) for f in DECRYPTING + DISPLAYED]
    funcs = functions(binary)
    starts = [f[0] for f in funcs]

    def by_function(counts):
        total = collections.Counter()
        for address, n in counts.items():
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < funcs[i][1]:
                total[funcs[i][2]] += n
        return total

    start_up = by_function(instructions_run(binary, ['--version']))
    if 'main' not in start_up:
        sys.exit('hot_code.py: no instruction of ' + binary + ' was seen (is it the program valgrind ran?)')
    def runs(jobs):
        # Per function: instructions run, the number of jobs that run it and
        # which jobs those are.
        work, files, which = collections.Counter(), collections.Counter(), collections.defaultdict(list)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for job, counts in enumerate(pool.map(lambda args: instructions_run(binary, args), jobs)):
                run = by_function(counts)
                work.update(run)
                files.update(run.keys())
                for n in run:
                    which[n].append(job)
        return work, files, which

    def checks(pdfs):
        return runs([['check-one', pdf, '--dpi', '36'] for pdf in pdfs])

    # Every function has a section of its own, so a name given to several
    # functions (a file-local clone in many objects) brings only those small
    # sections along, never their objects' other code.
    names = sorted(start_up, key=lambda n: -start_up[n])
    listed = set(names)

    # What an automation session's opening and signature listing of a few
    # signed files run (what an MCP client asks first), known before the
    # one-off jobs' groups are laid out.
    session = (collections.Counter(), collections.Counter(), {})
    if late:
        sessions = []
        for i, pdf in enumerate(os.path.join(CORPUS, f) for f in SESSION):
            steps = os.path.join(tempfile.gettempdir(), 'hot_code_session_%d.json' % i)
            with open(steps, 'w') as f:
                json.dump([{'tool': 'doc_open', 'args': {'path': pdf}}, {'tool': 'sign_list', 'args': {'doc': 1}}], f)
            sessions.append(['run', '--script', steps, '--root', '/'])
        session = runs(sessions)
    in_session = set(session[0])

    def redactions():
        jobs = []
        for i, (pdf, word) in enumerate(REDACTING):
            steps = os.path.join(tempfile.gettempdir(), 'hot_code_redact_%d.json' % i)
            saved = os.path.join(tempfile.gettempdir(), 'hot_code_redacted_%d.pdf' % i)
            with open(steps, 'w') as f:
                json.dump([{'tool': 'doc_open', 'args': {'path': os.path.join(CORPUS, pdf)}},
                           {'tool': 'redact_mark', 'args': {'doc': 1, 'find': word}},
                           {'tool': 'redact_apply', 'args': {'doc': 1}},
                           {'tool': 'doc_save', 'args': {'doc': 1, 'path': saved}}], f)
            jobs.append(['run', '--script', steps, '--root', '/'])
        return runs(jobs)

    def add(work, files, which, session_place=0, rare_from=None, per_file=1):
        # Code every file runs first, code of a few files' kinds (a JBIG2
        # image, say) last: the pages a small file runs stay close together.
        # Among the functions run by as many jobs, those run by the same jobs
        # lie together, so that a job of a rarer kind (an Arabic comment, a
        # JBIG2 image) finds its own code in a few windows instead of a
        # little of it in each window of the group's end. With session_place
        # -1 the functions a session runs too come first in the group, with 1
        # last. With rare_from, the functions run by fewer jobs than that
        # come after the others, by the first file whose jobs (per_file of
        # them a file) run them: a rarer page's code then lies in the
        # stretches of the few files like it rather than in every stratum of
        # job counts.
        def rare_place(n):
            return which[n][0] // per_file if rare_from is not None and files[n] < rare_from else -1

        new = sorted((n for n in work if n not in listed),
                     key=lambda n: (session_place * (n in in_session), rare_place(n), -files[n], which[n],
                                    -work[n], n))
        names.extend(new)
        listed.update(new)

    # The one-off jobs first, the summary's code before a page's, so that a
    # summary or one page maps little more than its own code; then the
    # session's, and the check, which runs most of the program anyway, after
    # them. The session shares small parts of the one-off jobs' code, spread
    # over all of it: those parts lead the summary's group and end the
    # page's, whose end the session's own group follows, so that the session
    # maps two stretches of code instead of most of the list.
    png = os.path.join(tempfile.gettempdir(), 'hot_code_page.png')
    add(*runs([['info', pdf] for pdf in pdfs + late]), session_place=-1)
    pages = []
    for pdf in pdfs + late:
        pages += [['text', pdf, '--page', '1'], ['render', pdf, '--page', '1', '--out', png]]
    # A function fewer than a third of the page jobs run counts as rare.
    add(*runs(pages), session_place=1, rare_from=len(pages) // 3, per_file=2)
    add(*session)
    if late:
        add(*redactions())
    add(*checks(pdfs))
    if late:
        add(*checks(late))
    with open(os.path.join(HERE, 'hot-code.txt'), 'w') as f:
        f.write(''.join(n + '\n' for n in names))
    print(len(names), 'functions', file=sys.stderr)


if __name__ == '__main__':
    main()
