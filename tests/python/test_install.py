import pathlib

import dededudo
import fieldlines


def test_packages_come_from_the_installed_tree():
    src = pathlib.Path(__file__).resolve().parents[2] / "python"
    for pkg in (fieldlines, dededudo):
        assert src not in pathlib.Path(pkg.__file__).resolve().parents
