import functools
from dataclasses import dataclass
from typing import Optional

from .store import Store
from .models import Store as ModelStore


def helper(row):
    return row


def register(callback):
    return callback


def on_save(event):
    pass


@dataclass
class Settings:
    limit: int = 10
    store: Optional[Store] = None


class Handler:
    def __init__(self, store: Store):
        self.store = store
        self.settings = Settings()

    @functools.lru_cache(maxsize=None)
    def handle(self, event):
        self.store.save(event)
        rows = [helper(row) for row in self.settings.rows(event)]
        return rows

    @register(on_save)
    def wire(self):
        return lambda event: notify(event)


def load(path, store: Store = None) -> Store:
    store.save()
    model = ModelStore(path)
    model.flush()
    return store or helper
