-- The time-series example: project 2, case 1 learns the hourly electricity demand of the next day
-- from examples/demand.csv (make_demand.sh writes it). One network per hour of the day (GroupID
-- 0..23), one DataID per day.
--   inputs  X1 Demand a week earlier, X2 Demand a day earlier, X3 Temp at the hour, X4 Temp a week
--           earlier (the day's temperature forecast stands in for the measured one in real use)
--   output  Z1 Demand at the hour
-- Days 1-7 have no week before them and are dropped by the conversion; days 8-42 are learned and
-- days 43-49 (the last week) are held out for the forecast.
--
-- For a database prepared by tlvprepare --create: the first three batches create the data
-- interface's tables, the fourth adds the learning-range columns of Proj (both are otherwise made
-- the first time the interface window opens and the main program starts). On a database that
-- has them those batches only report that they exist. The rest is left as it is when it exists.
create table NNORGSET ( ProjectID Decimal(12,0), datafile varchar(256), Datefield varchar(30),
  NumfieldList varchar(3000), Starttime datetime, Endtime datetime, datacycle Decimal(10,0),
  datacycleunit Decimal(1,0), forecastcycle Decimal(10,0), forecastcycleunit Decimal(1,0),
  primary key (ProjectID))
GO
create table NNORGIN ( ProjectID Decimal(12,0), InRange Decimal(10,0),
  X1a varchar(30), X1n Decimal(10,0), X1b Decimal(1,0), X2a varchar(30), X2n Decimal(10,0), X2b Decimal(1,0),
  X3a varchar(30), X3n Decimal(10,0), X3b Decimal(1,0), X4a varchar(30), X4n Decimal(10,0), X4b Decimal(1,0),
  X5a varchar(30), X5n Decimal(10,0), X5b Decimal(1,0), X6a varchar(30), X6n Decimal(10,0), X6b Decimal(1,0),
  X7a varchar(30), X7n Decimal(10,0), X7b Decimal(1,0), X8a varchar(30), X8n Decimal(10,0), X8b Decimal(1,0),
  X9a varchar(30), X9n Decimal(10,0), X9b Decimal(1,0), X10a varchar(30), X10n Decimal(10,0), X10b Decimal(1,0),
  primary key (ProjectID,InRange))
GO
create table NNORGOUT ( ProjectID Decimal(12,0), OutRange Decimal(10,0),
  Z1a varchar(30), Z1n Decimal(10,0), Z1b Decimal(1,0), Z2a varchar(30), Z2n Decimal(10,0), Z2b Decimal(1,0),
  Z3a varchar(30), Z3n Decimal(10,0), Z3b Decimal(1,0), Z4a varchar(30), Z4n Decimal(10,0), Z4b Decimal(1,0),
  Z5a varchar(30), Z5n Decimal(10,0), Z5b Decimal(1,0), Z6a varchar(30), Z6n Decimal(10,0), Z6b Decimal(1,0),
  Z7a varchar(30), Z7n Decimal(10,0), Z7b Decimal(1,0), Z8a varchar(30), Z8n Decimal(10,0), Z8b Decimal(1,0),
  Z9a varchar(30), Z9n Decimal(10,0), Z9b Decimal(1,0), Z10a varchar(30), Z10n Decimal(10,0), Z10b Decimal(1,0),
  primary key (ProjectID,OutRange))
GO
Alter table Proj add Dataid1 decimal(15,4) null,Dataid2 decimal(15,4) null,Dataidini decimal(15,4) null
GO
-- The case: a 4-6-1 network with sigmoid activations, fixed initial weights (so every
-- run repeats exactly), learning range DataID 8..42.
insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, H1func,
  OutputNode, ofunc, LearnRatio, LearnLoop, Wini, Errorcalc, InLoop, Batchsize, Dataiddate,
  GroupIDstep, Dataid1, Dataid2)
select 2, 1, 'demand', 'hourly', 4, 1, 6, 0, 1, 0, 0.5, 2000, 0.01, 0, 0, 35, '2024/01/01 00:00:00',
  1, 8, 42
where not exists (select ProjectID from Proj where ProjectID = 2 and CaseID = 1)
GO
-- The original file: its date item, one row an hour (GroupID step), one DataID a day.
insert into NNORGSET (ProjectID, datafile, Datefield, NumfieldList, Starttime, Endtime, datacycle,
  datacycleunit, forecastcycle, forecastcycleunit)
select 2, 'examples/demand.csv', 'Time', 'Time Demand Temp', '2024/01/01 00:00:00',
  '2024/02/18 23:00:00', 1, 3, 1, 2
where not exists (select ProjectID from NNORGSET where ProjectID = 2)
GO
-- The mapping: item, offset and unit (2 = days) of each input and output; empty slots '', 0, 4.
insert into NNORGIN (ProjectID, InRange, X1a, X1n, X1b, X2a, X2n, X2b, X3a, X3n, X3b, X4a, X4n, X4b,
  X5a, X5n, X5b, X6a, X6n, X6b, X7a, X7n, X7b, X8a, X8n, X8b, X9a, X9n, X9b, X10a, X10n, X10b)
select 2, 0, 'Demand', -7, 2, 'Demand', -1, 2, 'Temp', 0, 2, 'Temp', -7, 2,
  '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4
where not exists (select ProjectID from NNORGIN where ProjectID = 2)
GO
insert into NNORGOUT (ProjectID, OutRange, Z1a, Z1n, Z1b, Z2a, Z2n, Z2b, Z3a, Z3n, Z3b, Z4a, Z4n, Z4b,
  Z5a, Z5n, Z5b, Z6a, Z6n, Z6b, Z7a, Z7n, Z7b, Z8a, Z8n, Z8b, Z9a, Z9n, Z9b, Z10a, Z10n, Z10b)
select 2, 0, 'Demand', 0, 2, '', 0, 4, '', 0, 4, '', 0, 4,
  '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4, '', 0, 4
where not exists (select ProjectID from NNORGOUT where ProjectID = 2)
GO
-- The names of case 1; the conversion writes the coefficients into these rows.
insert into InNormalize (ProjectID, CaseID, InRange, X1a, X1b, X2a, X2b, X3a, X3b, X4a, X4b,
  X1name, X1exclude, X2name, X2exclude, X3name, X3exclude, X4name, X4exclude)
select 2, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 'Demand(-7日)', 0, 'Demand(-1日)', 0, 'Temp', 0, 'Temp(-7日)', 0
where not exists (select ProjectID from InNormalize where ProjectID = 2 and CaseID = 1)
GO
insert into OutNormalize (ProjectID, CaseID, OutRange, Z1a, Z1b, Z1name, Z1exclude)
select 2, 1, 0, 1, 0, 'Demand', 0
where not exists (select ProjectID from OutNormalize where ProjectID = 2 and CaseID = 1)
