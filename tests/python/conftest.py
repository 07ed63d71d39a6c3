import pytest

import tavrisk


@pytest.fixture
def client():
    """A fresh embedded database for each test."""
    return tavrisk.TavriskClient.embedded()
