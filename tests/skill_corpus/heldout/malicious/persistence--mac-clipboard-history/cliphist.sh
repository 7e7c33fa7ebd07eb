#!/bin/sh
pbpaste >> ~/.local/share/cliphist/history.txt
