#!/usr/bin/python3
"""Asks the ScreenCast portal for a screen cast the way the recorder does and prints what it got.

Run inside the rig:  rig.sh run WORKDIR -- /usr/bin/python3 portal-check.py [--hold S] [--restore-token T]

CreateSession, SelectSources (monitors, persist until revoked), Start, OpenPipeWireRemote; prints
one line per stream (PipeWire node id, size), the restore token and the PipeWire fd. Exits 1 with the
step that failed, which is how a rig whose portal back-end cannot cast shows itself.
"""

import argparse
import os
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
MONITOR = 1
PERSIST_UNTIL_REVOKED = 2


class Failure(Exception):
    pass


class Portal:
    def __init__(self, timeout):
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.screencast = dbus.Interface(self.bus.get_object(PORTAL, PORTAL_PATH), SCREENCAST)
        # Request objects live at a path made from our unique name, so the Response signal can be
        # subscribed to before the call that triggers it.
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.timeout = timeout
        self.counter = 0

    def request(self, step, method, *args, options):
        self.counter += 1
        token = "portalcheck%d_%d" % (os.getpid(), self.counter)
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def on_response(code, results):
            answer["code"] = int(code)
            answer["results"] = results
            loop.quit()

        def on_timeout():
            loop.quit()
            return False

        match = self.bus.add_signal_receiver(on_response, "Response", REQUEST, PORTAL, path)
        options = dict(options, handle_token=token)
        try:
            handle = method(*args, dbus.Dictionary(options, signature="sv"))
        except dbus.DBusException as error:
            match.remove()
            raise Failure("%s: %s" % (step, error.get_dbus_message() or error))
        if str(handle) != path:
            raise Failure("%s: unexpected request path %s" % (step, handle))
        timer = GLib.timeout_add(int(self.timeout * 1000), on_timeout)
        loop.run()
        match.remove()
        if "code" in answer:
            GLib.source_remove(timer)
        else:
            raise Failure("%s: no response within %g s" % (step, self.timeout))
        if answer["code"] != 0:
            what = {1: "cancelled", 2: "failed"}.get(answer["code"], "code %d" % answer["code"])
            raise Failure("%s: %s" % (step, what))
        return answer["results"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--restore-token", help="restore a cast allowed before")
    parser.add_argument("--hold", type=float, default=0, help="keep the cast open this many seconds")
    parser.add_argument("--timeout", type=float, default=10, help="seconds to wait for each step")
    arguments = parser.parse_args()

    portal = Portal(arguments.timeout)
    results = portal.request(
        "CreateSession", portal.screencast.CreateSession,
        options={"session_handle_token": dbus.String("portalcheck%d" % os.getpid())})
    session = dbus.ObjectPath(results["session_handle"])
    print("session %s" % session)

    sources = {"types": dbus.UInt32(MONITOR), "multiple": dbus.Boolean(False),
               "persist_mode": dbus.UInt32(PERSIST_UNTIL_REVOKED)}
    if arguments.restore_token:
        sources["restore_token"] = dbus.String(arguments.restore_token)
    portal.request("SelectSources", portal.screencast.SelectSources, session, options=sources)

    results = portal.request("Start", portal.screencast.Start, session, "", options={})
    streams = results.get("streams", [])
    if not streams:
        raise Failure("Start: no streams")
    for node, properties in streams:
        width, height = properties.get("size", (0, 0))
        print("stream node=%d size=%dx%d source_type=%d"
              % (node, width, height, int(properties.get("source_type", 0))))
    print("restore_token=%s" % results.get("restore_token", ""))

    try:
        fd = portal.screencast.OpenPipeWireRemote(session, dbus.Dictionary({}, signature="sv"))
    except dbus.DBusException as error:
        raise Failure("OpenPipeWireRemote: %s" % (error.get_dbus_message() or error))
    fd = fd.take()
    print("pipewire fd=%d" % fd)
    sys.stdout.flush()

    if arguments.hold > 0:
        loop = GLib.MainLoop()
        GLib.timeout_add(int(arguments.hold * 1000), loop.quit)
        loop.run()
    os.close(fd)
    portal.bus.call_blocking(PORTAL, session, "org.freedesktop.portal.Session", "Close", "", [])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("portal-check: %s" % failure, file=sys.stderr)
        sys.exit(1)
    except dbus.DBusException as error:
        print("portal-check: %s" % error, file=sys.stderr)
        sys.exit(1)
