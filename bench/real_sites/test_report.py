#!/usr/bin/env python3
"""Checks the parts of report.py that read other programs' output: python3 test_report.py"""

import os
import tempfile
import unittest

import report


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class SummaryLineTest(unittest.TestCase):
    CASES = [
        ("sitegrab: 3 pages, 5 files, 1234 bytes, 7 failed requests, 0 failed writes, 0.25 s", 7),
        ("sitegrab: 1 page, 1 file, 10 bytes, 1 failed request, 1 failed write, 0.01 s", 1),
        ("sitegrab: 2 pages, 0 files, 10 bytes, 2 failed request(s), 0 failed write(s), 1 s", 2),
        ("sitegrab: 2 pages, 0 files, 10 bytes, 0.01 s", None),
        ("no summary: killed before it", None),
    ]

    def test_failed_requests_in_every_wording(self):
        with tempfile.TemporaryDirectory() as tmp:
            for line, expected in self.CASES:
                with self.subTest(line=line):
                    log = write(tmp, "err", "已采集网页:3 图片:0\n" + line + "\n")
                    self.assertEqual(report.failed_requests("sitegrab", log), expected)

    def test_last_summary_line_counts(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = write(tmp, "err", "sitegrab: 1 page, 9 failed requests\n"
                                    "sitegrab: 2 pages, 4 failed requests\n")
            self.assertEqual(report.failed_requests("sitegrab", log), 4)


class PeerFailuresTest(unittest.TestCase):
    def test_wget_errors_without_its_robots_request(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = write(tmp, "log", "http://h/robots.txt:\n2024 ERROR 404: Not Found.\n"
                                    "2024 URL:http://h/ [71/71] -> \"index.html\" [1]\n"
                                    "http://h/missing.html:\n2024 ERROR 404: Not Found.\n"
                                    "http://h/x.png:\n2024 ERROR 500: Internal Server Error.\n")
            self.assertEqual(report.failed_requests("wget", log), 2)

    def test_wget2_statuses_outside_2xx_3xx(self):
        with tempfile.TemporaryDirectory() as tmp:
            stats = write(tmp, "csv", "ID,ParentID,URL,Status,Link,Method,Size\n"
                                      "1,0,http://h/robots.txt,404,1,1,335\n"
                                      "2,0,http://h/,200,1,1,71\n"
                                      "3,2,http://h/gone.html,404,1,1,335\n"
                                      "4,2,http://h/moved,301,1,1,0\n"
                                      "5,2,http://h/refused,0,1,1,0\n")
            self.assertEqual(report.failed_requests("wget2", stats), 2)


class JunkNameTest(unittest.TestCase):
    CASES = [
        ("index.html", False),
        ("tutorial/index.html", False),
        ("news/list.asp?page=2", False),
        ("#RLS-ON-CONFLICT-PRIVwal.html", True),
        ("distutils/#", True),
        ("http:/example.org/a.html", True),
        ("a/https:", True),
        ("mailto:someone@example.org", True),
        ("docs/file:/etc/passwd", True),
        ("pagehttp:/x", True),
    ]

    def test_fragments_and_schemes_in_any_component(self):
        for name, junk in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(report.is_junk(name), junk)


class TimeAndStatusTest(unittest.TestCase):
    def test_time_figures_after_gnu_time_notes(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = write(tmp, "time", "Command terminated by signal 6\n29.42 12.10 10.03 956188\n")
            self.assertEqual(report.read_time(path), (29.42, 22.13, 956188))
            self.assertEqual(report.read_time(os.path.join(tmp, "absent")), (None, None, None))

    CASES = [
        # kind, exit, wall, rss KiB, log, expected
        ("sitegrab", 0, 3.0, 1000, "", "ok"),
        ("sitegrab", 1, 3.0, 1000, "", "exit 1"),
        ("sitegrab", 124, 600.2, 1000, "sitegrab: 1 page", "timed out"),
        ("sitegrab", 137, 630.0, 1000, "", "timed out"),
        ("sitegrab", 134, 29.0, 956188, "terminate called ... std::bad_alloc", "out of memory"),
        ("sitegrab", 139, 29.0, 1000000, "", "out of memory"),
        ("sitegrab", 124, 3.0, 1000, "", "exit 124"),
        ("wget", 8, 1.3, 7000, "", "exit 8"),
    ]

    def test_status_names_what_ended_the_run(self):
        for kind, code, wall, rss, log, expected in self.CASES:
            with self.subTest(kind=kind, code=code, log=log):
                self.assertEqual(report.run_status(kind, code, wall, rss, log, 600, 1024), expected)


class StoredFilesTest(unittest.TestCase):
    def test_files_only_relative_to_the_root(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "a", "empty"))
            write(tmp, "index.html", "")
            write(os.path.join(tmp, "a"), "index.html", "")
            write(os.path.join(tmp, "a"), "#frag", "")
            self.assertEqual(report.stored_files(tmp),
                             sorted(["index.html", "a/index.html", "a/#frag"]))
            self.assertEqual(report.stored_files(os.path.join(tmp, "none")), [])


if __name__ == "__main__":
    unittest.main()
