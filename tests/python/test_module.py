import tavrisk


def test_module_docstring():
    assert tavrisk.__doc__ == "Python module for the Tavrisk Graph Database"


def test_version_is_semver():
    parts = tavrisk.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)
