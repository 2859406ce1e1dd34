-- The error figure of the example's forecast (project 2): the mean absolute error in MW of the
-- stored forecast (NNR) against the measured demand (NNO) over the forecast hours, beside that of
-- the seasonal-naive forecast "the same hour a week earlier" (input X1 in NNI).
select count(*) as hours, round(avg(abs(r.Z1 - o.Z1)), 1) as forecast_mae,
  round(avg(abs(i.X1 - o.Z1)), 1) as seasonal_naive_mae
from NNR r
  join NNO o on o.ProjectID = r.ProjectID and o.GroupID = r.GroupID and o.DataID = r.DataID and o.Range = r.Range
  join NNI i on i.ProjectID = r.ProjectID and i.GroupID = r.GroupID and i.DataID = r.DataID and i.Range = r.Range
where r.ProjectID = 2
