"""Pictures of a trajectory's footprints: an MLT dial per hemisphere (noon up, dawn right, |MLat|
rings; the track coloured by time; stations marked where they stand in MLat and MLT at the middle of
the track, or at their closest approach; the open-closed boundary of the nearest snapshot at chosen
times) above a time-series panel of footprint MLat, MLT, topology and L."""
import numpy as np

from . import _fieldlines
from .footprints import HEMISPHERES, IONOSPHERE_RADIUS, carry_dipole
from .readers._common import EARTH_RADIUS_KM
from .topology import TOPOLOGY_NAMES, footpoint_coordinates, open_closed_boundary, sm_points

# Fixed colours, so that a picture can be read back by its pixels.
STATION_COLOUR = "#ff00ff"  # magenta stars
BOUNDARY_COLOURS = ("#000000", "#7f7f7f", "#8c564b", "#17becf")
HEMISPHERE_COLOURS = {"north": "#d62728", "south": "#1f77b4"}
TRACK_CMAP = "viridis"
LAT_MIN = 50.0


def boundaries_at(run_or_grid, times, r_iono=IONOSPHERE_RADIUS, n_mlt=48, tol_deg=0.1, threads=None):
    """The open-closed boundary of the snapshot nearest each time, on the ionosphere: a list of
    (time, mlt (n_mlt,), |mlat| per hemisphere {name: (n_mlt,)}).  Traced on the snapshot's inner
    sphere (body or lookup radius) and carried along the dipole to r_iono when that lies below it."""
    from .footprints import _inner_radius, dipole_moment
    from .run import Run
    out = []
    for t in times:
        t = np.datetime64(t, "s")
        if isinstance(run_or_grid, Run):
            k = int(run_or_grid.nearest(np.array([t]))[0][0])
            grid = run_or_grid.grid(k)
        else:
            grid = run_or_grid
        r_stop = _inner_radius(grid, r_iono)
        gt = grid.time if getattr(grid, "time", None) is not None else t
        b = open_closed_boundary(grid, time=gt, n_mlt=n_mlt, tol_deg=tol_deg, lat_min=LAT_MIN, scan_step=2.0,
                                 r_inner=r_stop, flux=False, threads=threads)
        mlt = b["mlt"].values
        lat = {}
        for h in HEMISPHERES:
            v = b["boundary"].sel(hemisphere=h).values
            ok = np.isfinite(v)
            if r_stop != r_iono and ok.any():
                sign = 1.0 if h == "north" else -1.0
                frame = grid.frame or "gsm"
                p = sm_points(np.full(int(ok.sum()), r_stop), sign * v[ok], mlt[ok], time=gt, frame=frame)
                q = carry_dipole(np.asarray(p, np.float64), dipole_moment(grid, gt), r_iono)
                v = v.copy()
                v[ok] = np.abs(footpoint_coordinates(q, time=gt, frame=frame)[0])
            lat[h] = v
        out.append((t, mlt, lat))
    return out


def _station_place(lat, lon, t, r_iono):
    """(|mlat|, mlt, hemisphere) of a station (geographic degrees) on the ionosphere at instant t."""
    la, lo = np.radians(lat), np.radians(lon)
    p = r_iono * np.array([[np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)]])
    s = int(np.datetime64(t, "s").astype(np.int64))
    mlat, mlt, _, _ = _fieldlines.foot_coordinates_at(p, "geo", np.array([s], np.int64))
    return abs(float(mlat[0])), float(mlt[0]), ("north" if mlat[0] >= 0 else "south")


def _dial(ax, hemisphere):
    ax.set_theta_zero_location("S")  # MLT 0 at the bottom, 06 right, 12 up, 18 left
    ax.set_theta_direction(1)
    rmax = 90.0 - LAT_MIN
    ax.set_ylim(0.0, rmax)
    rings = [10, 20, 30, 40]
    ax.set_yticks(rings)
    ax.set_yticklabels([f"{90 - r:g}°" for r in rings], fontsize=8)
    ax.set_rlabel_position(22.5)
    ax.set_xticks(np.arange(0, 24, 3) * (2 * np.pi / 24.0))
    ax.set_xticklabels([f"{h:02d}" for h in range(0, 24, 3)])
    ax.grid(True, color="0.3", linewidth=0.5, alpha=0.6)
    ax.set_title(f"{hemisphere}: |MLat| (degrees) from the centre, MLT (hours)", fontsize=10)


def _theta(mlt):
    return np.asarray(mlt) * (2 * np.pi / 24.0)


def dial_pixel(fig, ax, mlt, mlat):
    """Pixel (column, row from the top) of (MLT hours, |MLat| degrees) on a dial of a saved figure."""
    xy = ax.transData.transform(np.column_stack([_theta(mlt), 90.0 - np.abs(np.asarray(mlat))]))
    h = fig.get_size_inches()[1] * fig.dpi
    return xy[:, 0], h - xy[:, 1]


def footprints_figure(ds, stations=None, conj=None, boundaries=None, title=None, size=(1200, 1150)):
    """The figure (matplotlib Figure with Agg) of a footprints Dataset; stations: (name, glat, glon)
    rows; conj: the conjunctions Dataset (a station is marked at its first closest approach);
    boundaries: boundaries_at(...).  Axes: fig.dials {hemisphere: ax}, fig.series [MLat, MLT,
    topology, L]."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.dates as mdates
    from matplotlib.figure import Figure
    from matplotlib.ticker import MaxNLocator
    fig = Figure(figsize=(size[0] / 100.0, size[1] / 100.0), dpi=100)
    gs = fig.add_gridspec(8, 2, height_ratios=[1.0, 1.0, 1.0, 0.3, 0.5, 0.5, 0.5, 0.5], hspace=0.3,
                          wspace=0.25, left=0.09, right=0.88, top=0.92, bottom=0.06)
    times = ds["time"].values
    tnum = mdates.date2num(times.astype("datetime64[ms]").astype(object)) if times.size else np.zeros(0)
    r_iono = float(ds.attrs.get("r_iono", IONOSPHERE_RADIUS))
    t_mid = times[times.size // 2] if times.size else None
    fig.dials = {}
    sc = None
    for i, h in enumerate(HEMISPHERES):
        ax = fig.add_subplot(gs[0:3, i], projection="polar")
        _dial(ax, h)
        lat = np.abs(ds["foot_mlat"].sel(hemisphere=h).values)
        mlt = ds["foot_mlt"].sel(hemisphere=h).values
        ok = np.isfinite(lat) & np.isfinite(mlt) & (lat >= LAT_MIN)
        ax.plot(_theta(mlt[ok]), 90.0 - lat[ok], color="0.6", linewidth=0.6, zorder=2)
        sc = ax.scatter(_theta(mlt[ok]), 90.0 - lat[ok], c=tnum[ok], cmap=TRACK_CMAP,
                        vmin=tnum.min() if tnum.size else 0, vmax=tnum.max() if tnum.size else 1, s=14, zorder=3)
        for j, (t, bm, blat) in enumerate(boundaries or []):
            v = blat[h]
            ax.plot(_theta(np.append(bm, bm[:1] + 24.0)), 90.0 - np.append(v, v[:1]),
                    color=BOUNDARY_COLOURS[j % len(BOUNDARY_COLOURS)], linewidth=1.4,
                    label=f"open-closed boundary {str(t)[:16]}")
        fig.dials[h] = ax
    for name, glat, glon in stations or []:
        t_at = t_mid
        if conj is not None and conj.sizes.get("conjunction", 0):
            sel = np.flatnonzero(conj["station"].values == name)
            if sel.size:
                t_at = conj["closest_time"].values[sel[0]]
        if t_at is None:
            continue
        alat, amlt, hem = _station_place(glat, glon, t_at, r_iono)
        if alat < LAT_MIN:
            continue
        ax = fig.dials[hem]
        ax.plot(_theta([amlt]), [90.0 - alat], marker="*", markersize=13, color=STATION_COLOUR,
                markeredgecolor="black", markeredgewidth=0.5, linestyle="none", zorder=4)
        ax.annotate(name, (_theta(amlt), 90.0 - alat), textcoords="offset points", xytext=(6, 6), fontsize=8)
    if boundaries:
        fig.dials["north"].legend(loc="upper center", bbox_to_anchor=(1.12, -0.06), fontsize=8, frameon=False,
                                  ncol=min(len(boundaries), 4))
    if sc is not None and tnum.size:
        cax = fig.add_axes([0.925, 0.58, 0.015, 0.32])
        cb = fig.colorbar(sc, cax=cax)
        cb.ax.yaxis.set_major_locator(mdates.AutoDateLocator(maxticks=6))
        cb.ax.yaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
        cb.set_label("time (UT)")

    series = []
    share = None
    for row, (what, unit) in enumerate((("footprint MLat", "degrees"), ("footprint MLT", "hours"),
                                        ("topology", ""), ("L", "RE"))):
        ax = fig.add_subplot(gs[4 + row, :], sharex=share)
        share = share or ax
        series.append(ax)
        if what == "footprint MLat":
            for h in HEMISPHERES:
                ax.plot(times, ds["foot_mlat"].sel(hemisphere=h).values, ".-", markersize=3, linewidth=0.8,
                        color=HEMISPHERE_COLOURS[h], label=h)
            ax.legend(loc="upper right", fontsize=7, ncol=2, frameon=False)
            ax.yaxis.set_major_locator(MaxNLocator(nbins=5, steps=[1, 2, 5, 10]))
        elif what == "footprint MLT":
            for h in HEMISPHERES:
                ax.plot(times, ds["foot_mlt"].sel(hemisphere=h).values, ".", markersize=3,
                        color=HEMISPHERE_COLOURS[h])
            ax.set_ylim(0, 24)
            ax.set_yticks([0, 6, 12, 18, 24])
        elif what == "topology":
            codes = sorted(TOPOLOGY_NAMES)
            ax.step(times, ds["code"].values, where="mid", color="black", linewidth=0.9)
            ax.set_yticks(codes)
            ax.set_yticklabels([TOPOLOGY_NAMES[c] for c in codes], fontsize=7)
            ax.set_ylim(min(codes) - 0.5, max(codes) + 0.5)
        else:
            ax.plot(times, ds["L"].values, ".-", markersize=3, linewidth=0.8, color="black")
            ax.yaxis.set_major_locator(MaxNLocator(nbins=5, steps=[1, 2, 5, 10]))
        ax.set_ylabel(f"{what}" + (f"\n({unit})" if unit else ""), fontsize=8)
        ax.grid(True, color="0.85", linewidth=0.5)
        if row < 3:
            ax.tick_params(labelbottom=False)
    loc = mdates.AutoDateLocator(minticks=4, maxticks=9)
    series[-1].xaxis.set_major_locator(loc)
    series[-1].xaxis.set_major_formatter(mdates.ConciseDateFormatter(loc))
    series[-1].set_xlabel("time (UT)")
    fig.series = series
    span = f"{str(times[0])[:16]} .. {str(times[-1])[:16]}" if times.size else ""
    fig.suptitle(title or f"Footprints through {ds.attrs.get('run', 'run')}  {span}  "
                          f"(ionosphere {(r_iono - 1.0) * EARTH_RADIUS_KM:.0f} km)", fontsize=11)
    return fig


def save_footprints_picture(ds, path, **kwargs):
    """Writes footprints_figure(ds, **kwargs) to path (PNG, SVG, PDF), through a temporary file
    renamed when complete; returns the figure."""
    from ._files import write_atomic
    from .plot import picture_format
    fig = footprints_figure(ds, **kwargs)
    fmt = picture_format(path)
    write_atomic(path, lambda tmp: fig.savefig(tmp, format=fmt))
    return fig
