"""pytest runs against the installed packages (scripts/run_tests.sh installs them into a virtual
environment first), the way a user imports them."""
import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("FL_BUILD_DIR", SOURCE_DIR / "build"))


@pytest.fixture(scope="session")
def build_dir():
    """The build folder with the C++ program and tools (comp_field_lines_XZ, make_grid)."""
    return BUILD_DIR
