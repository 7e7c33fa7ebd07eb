"""The `vyr` command: a thin command-line layer over the tolvane module."""
