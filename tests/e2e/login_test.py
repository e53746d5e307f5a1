#!/usr/bin/python3
"""End-to-end sign-in: the page asks for the loopback callback, a real client plays the
browser coming back, and the page's hook receives the ticket; login_open reaches the
browser stand-in."""
import http.client
import os
import socket
import subprocess

import harness as h

TICKET = "5f" * 32
PAGE = ('<!doctype html><meta charset="utf-8"><title>Talvenoro</title><body style="margin:0;min-height:100vh;'
        'display:grid;place-items:center;background:#0b0b0c;color:#f2f2ee;font:17px/1.5 system-ui,sans-serif">'
        '<p>%s</p>')


def reply(status, text):
    body = (PAGE % text).encode()
    return (b"HTTP/1.1 " + status.encode() + b"\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
            b"Connection: close\r\n\r\n" + body)


# Receives the sign-in result the way the remote page does, and keeps it for a later look.
HOOK = ("window.talvenoroLogin = function (v) { window.loginSeen = v; "
        "e2e.send('/event', {page: e2e.page, hook: 'login', value: v}); };")


def raw_request(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=h.STUCK) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def listens(pid, port):
    """Whether the process still listens at the port: asked of the socket table and its
    descriptors, not by connecting, since a closed port may soon be another process's."""
    inodes = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[1].endswith(":%04X" % port):
                inodes.add("socket:[%s]" % fields[9])
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


class LoginTest(h.LaunchedTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.run(cls.page, HOOK)

    def listen(self):
        port = self.site.run(self.page, "return await window.__TALVENORO__.invoke('login_listen');")
        self.assertIsInstance(port, int)
        self.assertTrue(listens(self.launch.program.pid, port))
        return port

    def wait_closed(self, port):
        return self.site.wait("port %d closed" % port, lambda: not listens(self.launch.program.pid, port))

    def go(self, href):
        """Navigates the window, sets the login hook in the new page and gives its id."""
        page = super().go(href)
        self.site.run(page, HOOK)
        return page

    def logins(self):
        with self.site.changed:
            return [e["value"] for e in self.site.events if e["hook"] == "login"]

    def test_1_the_ticket_reaches_the_page(self):
        port = self.listen()
        # The browser's own extra request first: answered, and the listener waits on.
        favicon = http.client.HTTPConnection("127.0.0.1", port, timeout=h.STUCK)
        favicon.request("GET", "/favicon.ico")
        response = favicon.getresponse()
        self.assertEqual((response.status, response.read()), (404, (PAGE % "Nothing here.").encode()))
        favicon.close()
        request = ("GET /login?ticket=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: Mozilla/5.0\r\n"
                   "Accept: text/html\r\n\r\n" % (TICKET, port)).encode()
        self.assertEqual(raw_request(port, request), reply("200 OK", "You can close this tab and go back to Talvenoro."))
        self.site.wait_hook("login", {"ticket": TICKET})
        self.assertTrue(self.wait_closed(port))
        self.assertEqual(self.logins(), [{"ticket": TICKET}])
        self.assertNotIn(TICKET, self.launch.program_log())

    def test_2_a_failure_reason_from_curl_and_only_the_newest_listener_counts(self):
        older = self.listen()
        newer = self.listen()
        self.assertNotEqual(older, newer)
        self.assertTrue(self.wait_closed(older))
        done = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/login?failed=cancelled" % newer],
                              capture_output=True, timeout=h.STUCK)
        self.assertEqual(done.stdout, reply("200 OK", "You were not logged in. Go back to Talvenoro to try again."))
        self.site.wait_hook("login", {"failed": "cancelled"})
        self.assertTrue(self.wait_closed(newer))

    def test_3_login_open_hands_only_the_authorization_pages_to_the_browser(self):
        google = "https://accounts.google.com/o/oauth2/v2/auth?client_id=talvenoro&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Flogin"
        answers = self.site.run(self.page, """
            var T = window.__TALVENORO__;
            function settle(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {error: e}; }); }
            return [await settle(T.invoke('login_open', {url: 'https://accounts.google.com.evil.com/o/oauth2/v2/auth'})),
                    await settle(T.invoke('login_open', {url: 'https://evil.com\\\\@accounts.google.com/o/oauth2/v2/auth'})),
                    await settle(T.invoke('login_open', {url: 'not an address'})),
                    await settle(T.invoke('login_open', {url: %s}))];""" % repr(google))
        self.assertEqual(answers, [{"error": "That is not a login page"}, {"error": "That is not a login page"},
                                   {"error": "relative URL without a base"}, {"ok": None}])
        self.assertEqual(self.site.wait("the browser stand-in", self.launch.opened_urls), [google])

    def test_4_the_ticket_goes_only_to_a_page_the_rules_admit(self):
        port = self.listen()
        # The window leaves for a foreign page, which sets the hook the remote page would.
        foreign = self.go(self.site.foreign)
        before = len(self.logins())
        done = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/login?ticket=%s" % (port, TICKET)],
                              capture_output=True, timeout=h.STUCK)
        self.assertEqual(done.stdout, reply("200 OK", "You can close this tab and go back to Talvenoro."))
        self.assertTrue(self.wait_closed(port))
        # The port closes once the delivery is queued to the main loop; a menu event queued
        # after it reaches the page after anything that delivery would have evaluated.
        self.launch.keys("ctrl+comma")
        self.site.wait("the menu event in the foreign page", lambda: [
            e for e in self.site.events if e["hook"] == "menu" and e["page"] == foreign])
        self.assertIsNone(self.site.run(foreign, "return window.loginSeen || null;"))
        self.assertEqual(len(self.logins()), before)
        # Back at the remote origin the next callback arrives.
        page = self.go(self.main)
        port = self.listen()
        done = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/login?failed=denied" % port],
                              capture_output=True, timeout=h.STUCK)
        self.assertEqual(done.stdout, reply("200 OK", "You were not logged in. Go back to Talvenoro to try again."))
        self.site.wait_hook("login", {"failed": "denied"})
        self.assertEqual(self.site.run(page, "return window.loginSeen;"), {"failed": "denied"})
        self.assertEqual(len(self.logins()), before + 1)


if __name__ == "__main__":
    h.run_suite(h.suite_args()[1])
