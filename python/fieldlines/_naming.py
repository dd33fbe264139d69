"""The program's naming of its output files, for every layer that names a line file.

    program_output_name(name)     the program's output name for a grid file name (no folder)
    follows_program_naming(name)  whether a grid file name has the program's layout
    output_name(grid_path)        the program's output name for a grid file's path
"""
import os

from . import _fieldlines


def program_output_name(name):
    """The program's output file name for a grid file name: "FL_" + character 6 + "XZ" +
    characters 10 on (the core's naming, as the program names its file)."""
    return _fieldlines.output_name(name)


def follows_program_naming(name):
    """Whether a grid file name has the program's layout grid_?xyz_..., whose dropped characters
    (grid_ and xyz) carry no information."""
    return len(name) > 10 and name.startswith("grid_") and name[6:9] == "xyz"


def output_name(grid_path):
    """The program's output file name for a grid file: "FL_" + character 6 of the file name +
    "XZ" + the file name from character 10 on (the program writes it under Field_Lines/)."""
    return program_output_name(os.path.basename(os.fspath(grid_path)))
