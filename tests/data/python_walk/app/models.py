import abc
from .base import Base
from . import orm
from .store import Repo, Pool, Backend


class Store(Base, orm.Model, abc.ABC, Generic[T], metaclass=Meta):
    cache: 'Cache'
    backend: Optional[Backend] = None

    def save(self):
        self.repo.save()

    def __init__(self, repo: Repo, clock=None):
        self.repo = repo
        self.pool = Pool(4)
        self.clock = clock
        self.backend = make_backend()
        if clock is None:
            self.timer = Timer()

    def flush(self):
        self.pool.drain()
        self.backend.close()
        self.timer.stop()
        self.clock.tick()
