#!/usr/bin/env python3
"""Prints the text selected on the screen (X's primary selection, which a program takes as soon as
text is selected in it, as the middle button pastes it), or nothing when none is.
Usage: selection.py (on the screen named by DISPLAY)"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

text = Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).wait_for_text()
sys.stdout.write(text or "")
