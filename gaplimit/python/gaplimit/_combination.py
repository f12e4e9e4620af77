"""Several data sets on one signal axis: gaplimit.combine and
gaplimit.combined_limit (the C++ <gaplimit/combine.h>).

    c = gaplimit.combined_limit([fractions_a, fractions_b], weights=[30.0, 10.0])
    c.per_unit          # the limit on the parameter the data sets share
    c.limit.mu          # the limit on the total signal, c.per_unit * 40
"""

from gaplimit import _core


class CombinedLimit:
    """The limit from several data sets at once.

    limit: the gaplimit.Result of upper_limit on the combined positions (its
    mu bounds the total signal); per_unit: limit.mu / total_weight, the limit
    on the shared parameter; combination: the gaplimit.Combination.
    """

    def __init__(self, limit, combination):
        self.limit = limit
        self.combination = combination
        self.per_unit = limit.mu / combination.total_weight

    def __repr__(self):
        return (f"gaplimit.CombinedLimit(per_unit={self.per_unit:.6g}, mu={self.limit.mu:.6g}, "
                f"{self.combination!r})")


def _backgrounds(backgrounds, n):
    from gaplimit import Background
    if backgrounds is None:
        return None
    out = []
    for d, b in enumerate(backgrounds):
        if b is None:
            out.append(None)
        elif isinstance(b, Background) and b.fractions is not None:
            out.append((b.expected, b.fractions))
        else:
            raise ValueError(
                f"combine: backgrounds[{d}] must be None or gaplimit.Background(expected, "
                "fractions=...) with one fraction per event")
    return out


def combine(positions, weights, *, backgrounds=None, names=None):
    """The data sets' events on one axis of length 1, in the order given.

    positions: one array per data set, each event's fraction of that data
    set's signal (any order). weights: each data set's expected signal per
    unit of the shared parameter (>= 0; a data set of weight 0 drops out and
    the result's ``notes`` say so). backgrounds: None (unknown), or one
    gaplimit.Background(expected, fractions=...) per data set. names: for the
    messages. Returns a gaplimit.Combination; raises ValueError.
    """
    return _core._combine(positions, weights, _backgrounds(backgrounds, len(positions)), names)


def combined_limit(positions, weights, *, backgrounds=None, names=None, cl=0.9, ifmin=1,
                   tables=None):
    """upper_limit on combine(positions, weights, ...): a gaplimit.CombinedLimit."""
    import gaplimit
    c = combine(positions, weights, backgrounds=backgrounds, names=names)
    r = gaplimit.upper_limit(c.positions, cl=cl, ifmin=ifmin, background=c.background,
                             tables=tables)
    return CombinedLimit(r, c)
