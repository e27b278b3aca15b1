"""Module doc."""
import os
from .pkg import thing as other, *

@decorator(arg=1)
class Base(metaclass=Meta):
    """Class doc."""
    x: int = 1
    def method(self, a, *args, b=2, **kw) -> "Base":
        async def inner():
            await other.call(a)[0]
        return [y for y in args if y] or {k: v for k, v in kw.items()}
lambda q: q + 1
if __name__ == "__main__":
    try:
        Base().method(1)
    except (ValueError, KeyError) as e:
        raise RuntimeError(f"bad {e!r:>10}") from e
